# Adler32.dll linked by GCC and GNU ld, the second compiler's build: its
# units are the project's own objects (AdlerEntry, AdlerCore), compiled with
# MODULE_OPTIONS. Included by CMakeLists.txt, which sets MODULE_FILE,
# MODULE_MAP and MODULE_BASE; this sets MODULE_SYMBOLS.
set(MODULE_COMPILER ${CMAKE_CXX_COMPILER})
set(MODULE_LINKER ${CMAKE_LINKER})
#
# The DLL links no start-up files and no C library: its entry point is the
# module's own ModuleEntry, it imports only the kernel32 functions its code
# calls, and libgcc gives only what the compiler itself needs (the stack
# probe for the file pass's 4 KiB buffer). The flags ask for ASLR, DEP and
# "no SEH handlers"; no time stamp, so that two builds are byte-identical.
# The map names symbols as the object files do (mangled), as the contract
# and the checks name them.
set(MODULE_LINK_OPTIONS -nostdlib -Wl,--entry=_ModuleEntry@12 -Wl,--gc-sections -Wl,--dynamicbase
    -Wl,--nxcompat -Wl,--no-seh -Wl,--no-insert-timestamp -Wl,--image-base=${MODULE_BASE} -Wl,--no-demangle)
function(adler_gcc_module target)
  add_library(${target} SHARED src/Adler32.def res/Adler32.rc)
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${target} PRIVATE AdlerEntry AdlerCore kernel32 gcc)
  target_link_options(${target} PRIVATE ${MODULE_LINK_OPTIONS} ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME Adler32 ARCHIVE_OUTPUT_NAME ${target}
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  # ld marks .idata and .rsrc writable by their names alone; the module
  # writes neither (the loader opens the import table through the IAT
  # directory while it binds), so the link's last step clears both bits.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${ADLER_PYTHON} ${MODULE_DIR}/readonly_sections.py $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
# What ships from this build: stripped, with a linker map beside it.
adler_gcc_module(Adler32 -s -Wl,-Map=${MODULE_MAP})
# The same link unstripped, for symbolising a crash address in the stripped
# file (the same code at the same addresses): addr2line -e Adler32.dbg.
adler_gcc_module(Adler32Debug)
set_target_properties(Adler32Debug PROPERTIES SUFFIX .dbg)
set(MODULE_SYMBOLS ${CMAKE_BINARY_DIR}/Adler32.dbg)
# The core units that the Windows programs calling the routines themselves
# link: the module's own objects; and the four units' objects as the DLL
# links them, for the bare-metal tests.
set(MODULE_CORE AdlerCore)
set(MODULE_UNIT_OBJECTS $<TARGET_OBJECTS:AdlerCore> $<TARGET_OBJECTS:AdlerEntry>)
# Whatever builds the DLL builds its symbols too.
add_dependencies(Adler32 Adler32Debug)
