# Adler32.dll linked by clang and lld, the build that ships. Included by
# CMakeLists.txt, which sets MODULE_FILE, MODULE_MAP and MODULE_BASE; this
# sets MODULE_SYMBOLS. The project's own compiler here is MinGW-w64's GCC
# (the test programs need its C++ runtime), so the module's four units and
# its resources are compiled, and the DLL linked, by commands of their own:
# every flag of the shipped build is on this page.
find_program(ADLER_CLANG NAMES clang++-19 REQUIRED)
find_program(ADLER_LLD_LINK NAMES lld-link-19 REQUIRED)
set(MODULE_COMPILER ${ADLER_CLANG})
set(MODULE_LINKER ${ADLER_LLD_LINK})

# The module's flags (CMakeLists.txt: MODULE_CODE_FLAGS, MODULE_DLL_FLAGS),
# and no build path in the objects. Besides:
#   -mstack-alignment=16  the module's code may assume a 16-byte aligned
#       stack, as GCC's does, and each export's force_align_arg_pointer
#       then realigns to 16 (with clang's default of 4 it realigns to 4);
#   -gcodeview  CodeView debug information, which lld gathers into the PDB;
#       -gno-codeview-command-line keeps the compile command (and its
#       paths) out of it.
set(CLANG_MODULE_OPTIONS --target=i686-w64-mingw32 -std=c++20 -O3 -DNDEBUG ${PROJECT_WARNINGS} ${MODULE_CODE_FLAGS}
    ${MODULE_DLL_FLAGS} -mstack-alignment=16 -gcodeview -gno-codeview-command-line
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=. -I${PROJECT_SOURCE_DIR}/src)

# Objects are named relative to the build folder, and the link runs there,
# so that the PDB, which names each object it was made from (as the object
# names itself, -object-file-name) and the link's command line, holds no
# build folder's path. For the same reason the link names the .def file
# relative to the build folder.
file(RELATIVE_PATH module_def ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}/src/Adler32.def)
set(clang_objects)
foreach(unit ${MODULE_CORE_UNITS} ${MODULE_ENTRY_UNIT})
  set(object clang/${unit}.obj)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${object}
    COMMAND ${ADLER_CLANG} ${CLANG_MODULE_OPTIONS} -MD -MF ${object}.d -c ${PROJECT_SOURCE_DIR}/src/${unit}.cpp
            -o ${object} -object-file-name=${object}
    DEPENDS ${PROJECT_SOURCE_DIR}/src/${unit}.cpp
    DEPFILE ${CMAKE_BINARY_DIR}/${object}.d
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "clang: src/${unit}.cpp"
    COMMAND_EXPAND_LISTS VERBATIM)
  list(APPEND clang_objects ${object})
endforeach()
set(resources clang/Adler32.res.obj)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${resources}
  COMMAND ${CMAKE_RC_COMPILER} -I${CMAKE_BINARY_DIR}/generated -I${PROJECT_SOURCE_DIR}/res -O coff
          ${PROJECT_SOURCE_DIR}/res/Adler32.rc ${resources}
  DEPENDS ${PROJECT_SOURCE_DIR}/res/Adler32.rc ${PROJECT_SOURCE_DIR}/res/Adler32.ico
          ${CMAKE_BINARY_DIR}/generated/ModuleVersion.h
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "windres: res/Adler32.rc"
  VERBATIM)

# lld-link, in MinGW mode (-lldmingw: the .def file's stdcall names and
# libgcc read as GNU ld reads them), with:
#   /entry, /nodefaultlib, /opt:ref: the module's own entry point, no C
#       runtime, and nothing its code does not call; /opt:noicf keeps two
#       functions with the same code apart, so that each address names one;
#   /dynamicbase /nxcompat /noseh: ASLR, DEP and "no SEH handlers";
#   /subsystem:windows,4.0 /osversion:4.0: the oldest Windows that loads it
#       (lld writes 6.0, Vista, unless told);
#   /release: the header checksum;
#   /Brepro: a time stamp that is a hash of the content, the same for the
#       same bytes and different for different ones, which a symbol server
#       files the DLL under;
#   /debug:full,nodwarf,nosymtab /pdb: the PDB, and no DWARF (libgcc's
#       stack probe has some) or symbol table in the DLL; /pdbaltpath: the
#       CodeView record names Adler32.pdb without a path, /pdbsourcepath:
#       the PDB names objects and sources relative to the build folder;
#   /merge:.buildid=.rdata: the debug directory goes into .rdata, as the
#       import and export tables do, not into a section of its own;
#   /map: the map, whose symbols name each archive member with its archive.
set(CLANG_MODULE_LINK_OPTIONS -lldmingw /dll /machine:x86 /entry:ModuleEntry@12 /def:${module_def}
    /nodefaultlib /opt:ref /opt:noicf /dynamicbase /nxcompat /noseh /subsystem:windows,4.0 /osversion:4.0 /release
    /base:${MODULE_BASE} /Brepro /debug:full,nodwarf,nosymtab /pdb:Adler32.pdb /pdbaltpath:Adler32.pdb
    /pdbsourcepath:. /merge:.buildid=.rdata /map:Adler32.map)
set(MODULE_SYMBOLS ${CMAKE_BINARY_DIR}/Adler32.pdb)
add_custom_command(OUTPUT ${MODULE_FILE} ${MODULE_SYMBOLS} ${MODULE_MAP}
  COMMAND ${ADLER_LLD_LINK} ${CLANG_MODULE_LINK_OPTIONS} /out:Adler32.dll ${clang_objects} ${resources}
          ${ADLER_KERNEL32} ${ADLER_LIBGCC}
  DEPENDS ${clang_objects} ${resources} ${PROJECT_SOURCE_DIR}/src/Adler32.def
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "lld-link: Adler32.dll"
  COMMAND_EXPAND_LISTS VERBATIM)
add_custom_target(Adler32 ALL DEPENDS ${MODULE_FILE})
# The four units' objects as the DLL links them, for the bare-metal tests;
# the target Adler32 builds them.
list(TRANSFORM clang_objects PREPEND ${CMAKE_BINARY_DIR}/ OUTPUT_VARIABLE MODULE_UNIT_OBJECTS)

# The three core units as clang compiled them, for the Windows programs that
# call the routines themselves (PluginTests' shared suites, FileBench): in
# this build they test and measure the shipped code, not GCC's.
list(TRANSFORM MODULE_CORE_UNITS PREPEND ${CMAKE_BINARY_DIR}/clang/ OUTPUT_VARIABLE clang_core)
list(TRANSFORM clang_core APPEND .obj)
add_custom_target(AdlerClangObjects DEPENDS ${clang_core})
add_library(AdlerCoreClang INTERFACE)
target_include_directories(AdlerCoreClang INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(AdlerCoreClang INTERFACE ${clang_core})
add_dependencies(AdlerCoreClang AdlerClangObjects)
set(MODULE_CORE AdlerCoreClang)
