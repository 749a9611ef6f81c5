# How a GoogleTest program becomes a test: run by tests/rig/gtest_run.py,
# which passes it only when the program ran to its end and exited 0: its XML
# report was written, counts at least one test, shows no failure, and not
# every test in it was skipped.
#
#   adler_add_gtest(NAME PROGRAM TIMEOUT SECONDS [EXPECT_CRASH | EXPECT_HANG | EXPECT_SKIP])
#
# Every test ends in bounded time: a program still running after SECONDS is
# stopped, with every process it started, and fails as a hang that the rig
# names. Each caller chooses SECONDS from the program's measured time, with
# room for a loaded two-core machine, and says why beside it. ctest's own
# TIMEOUT, a minute later, is only the backstop should the rig itself stick.
#
# EXPECT_CRASH and EXPECT_HANG turn the verdict round for the crash and
# hang probes, programs that crash or hang on purpose halfway: the test
# passes only when the program started (a test passed) and then crashed, or
# was stopped as a hang. EXPECT_SKIP is for the skip probe, whose every test
# is skipped: the test passes only when the rig failed it for that. So a rig
# that stops seeing any of the three fails the build.
#
# Natively the program runs as it is. In the Windows build it runs twice
# under Wine, through tools/wine_run.sh: in a 32-bit prefix (32-bit
# Windows) and in a 64-bit prefix, where a 32-bit host runs under WoW64.
# Reports stay in the build folder; the two prefixes are the project's one
# pair, which tools/wine_run.sh places.
set(GTEST_RUN ${PROJECT_SOURCE_DIR}/tests/rig/gtest_run.py)
set(WINE_RUN ${PROJECT_SOURCE_DIR}/tools/wine_run.sh)
set(ADLER_WINDOWS win32 wow64)

# adler_add_wine_test(NAME TIMEOUT SECONDS [WINDOWS PREFIX...] [ENVIRONMENT VAR=VALUE...] COMMAND ARGUMENTS...)
#
# A test of the Windows build in each Wine prefix (both, unless WINDOWS
# names some), NAME.PREFIX, where @WINDOWS@ in the command stands for the
# prefix: one Wine program at a time in a prefix (the robustness tests count
# the process's handles and memory, and parallel runs in one prefix have
# been seen to misbehave), each after the prefix's fixture (tests/rig), so
# that its set-up counts against no test's limit, and ctest's TIMEOUT
# SECONDS, chosen beside the call.
function(adler_add_wine_test name)
  cmake_parse_arguments(PARSE_ARGV 1 TEST "" "TIMEOUT" "WINDOWS;ENVIRONMENT;COMMAND")
  if(NOT TEST_TIMEOUT OR NOT TEST_COMMAND)
    message(FATAL_ERROR "adler_add_wine_test(${name}): every test needs a TIMEOUT and a COMMAND")
  endif()
  if(NOT TEST_WINDOWS)
    set(TEST_WINDOWS ${ADLER_WINDOWS})
  endif()
  foreach(windows ${TEST_WINDOWS})
    string(REPLACE "@WINDOWS@" ${windows} command "${TEST_COMMAND}")
    add_test(NAME ${name}.${windows} COMMAND ${command} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${name}.${windows} PROPERTIES RESOURCE_LOCK wine-${windows} TIMEOUT ${TEST_TIMEOUT}
                         FIXTURES_REQUIRED WinePrefix.${windows})
    if(TEST_ENVIRONMENT)
      set_tests_properties(${name}.${windows} PROPERTIES ENVIRONMENT "${TEST_ENVIRONMENT}")
    endif()
  endforeach()
endfunction()

# adler_backstop(VARIABLE SECONDS): ctest's TIMEOUT for a program that
# stops itself after SECONDS, a minute later.
function(adler_backstop variable seconds)
  math(EXPR backstop "${seconds} + 60")
  set(${variable} ${backstop} PARENT_SCOPE)
endfunction()

function(adler_add_gtest name program)
  cmake_parse_arguments(PARSE_ARGV 2 TEST "EXPECT_CRASH;EXPECT_HANG;EXPECT_SKIP" "TIMEOUT" "")
  if(NOT TEST_TIMEOUT)
    message(FATAL_ERROR "adler_add_gtest(${name}): every test needs a TIMEOUT")
  endif()
  set(rig ${GTEST_RUN} --timeout ${TEST_TIMEOUT})
  if(TEST_EXPECT_CRASH)
    list(APPEND rig --expect-crash)
  elseif(TEST_EXPECT_HANG)
    list(APPEND rig --expect-hang)
  elseif(TEST_EXPECT_SKIP)
    list(APPEND rig --expect-skip)
  endif()
  adler_backstop(backstop ${TEST_TIMEOUT})
  if(WIN32)
    adler_add_wine_test(${name} TIMEOUT ${backstop}
                        COMMAND ${rig} reports/${name}.@WINDOWS@.xml ${WINE_RUN} @WINDOWS@ $<TARGET_FILE:${program}>)
  else()
    add_test(NAME ${name}
             COMMAND ${rig} reports/${name}.xml $<TARGET_FILE:${program}>
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${backstop})
  endif()
endfunction()
