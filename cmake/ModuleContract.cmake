# The module file's contract (tests/module/module-contract.json.in), filled
# in with the project's version and copyright line, and the same contract as
# a C++ header for the Windows test programs, both made at configure time:
#
#   MODULE_CONTRACT         the filled-in JSON, for the Python checks
#   MODULE_CONTRACT_HEADER  generated/ModuleContract.h, for ModuleTests
#
# Included by the build; also run as a script on bad contracts by the test
# ContractGeneration (cmake -DPROJECT_SOURCE_DIR=... -DPROJECT_VERSION=...
# -DADLER_COPYRIGHT=... -P, writing into generated/ of the folder it runs in).
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
set(MODULE_CONTRACT_SOURCE ${PROJECT_SOURCE_DIR}/tests/module/module-contract.json.in)
set(MODULE_CONTRACT ${CMAKE_BINARY_DIR}/generated/module-contract.json)
set(MODULE_CONTRACT_HEADER ${CMAKE_BINARY_DIR}/generated/ModuleContract.h)
configure_file(${MODULE_CONTRACT_SOURCE} ${MODULE_CONTRACT} @ONLY)
file(READ ${MODULE_CONTRACT} contract)

# A C string literal of a contract text; the contract's texts are plain, so
# anything that would need escaping is refused rather than escaped.
function(contract_literal out text)
  if(text MATCHES "[\"\\\\]")
    message(FATAL_ERROR "module contract: the text '${text}' holds a quote or a backslash")
  endif()
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# The elements of a JSON array, as the caller's list of indices 0..n-1.
function(contract_indices out)
  string(JSON count LENGTH "${contract}" ${ARGN})
  set(indices)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      list(APPEND indices ${i})
    endforeach()
  endif()
  set(${out} ${indices} PARENT_SCOPE)
endfunction()

set(lines "// Made by the build from tests/module/module-contract.json.in: what the module")
list(APPEND lines "// file must be, for the Windows test programs. Not to be edited.")
list(APPEND lines "#pragma once" "")

# contract_unsigned(NAME KEY...): one number of the contract as a constant.
macro(contract_unsigned name)
  string(JSON value GET "${contract}" ${ARGN})
  list(APPEND lines "inline constexpr unsigned ${name} = ${value}\;")
endmacro()
contract_unsigned(ContractDllCharacteristics dll_characteristics)
contract_unsigned(ContractLanguage language)
contract_unsigned(ContractCodePage code_page)
string(JSON value GET "${contract}" version)
string(REPLACE "." ", " value "${value}")
list(APPEND lines "inline constexpr unsigned ContractVersion[4] = {${value}}\;")
string(JSON value GET "${contract}" entry_point code)
string(REGEX REPLACE "(..)" "0x\\1, " value "${value}")
list(APPEND lines "inline constexpr unsigned char ContractEntryCode[] = {${value}}\;")

# contract_records(TYPE ARRAY KEY CTYPE1 MEMBER1 FIELD1 CTYPE2 MEMBER2 FIELD2):
# the contract's array KEY as ARRAY, records of TYPE with two members, each
# taken from a field of an element; a const char* member is a text.
macro(contract_records type array key)
  set(members ${ARGN})
  list(APPEND lines "" "struct ${type} {")
  foreach(m 0 3)
    math(EXPR n "${m} + 1")
    list(GET members ${m} ctype)
    list(GET members ${n} member)
    list(APPEND lines "    ${ctype} ${member}\;")
  endforeach()
  list(APPEND lines "}\;" "inline constexpr ${type} ${array}[] = {")
  contract_indices(indices ${key})
  foreach(i ${indices})
    set(record)
    foreach(m 0 3)
      math(EXPR f "${m} + 2")
      list(GET members ${m} ctype)
      list(GET members ${f} field)
      string(JSON value GET "${contract}" ${key} ${i} ${field})
      if(ctype STREQUAL "const char*")
        contract_literal(value "${value}")
      endif()
      list(APPEND record "${value}")
    endforeach()
    list(JOIN record ", " record)
    list(APPEND lines "    {${record}},")
  endforeach()
  list(APPEND lines "}\;")
endmacro()
contract_records(ContractExport ContractExports exports unsigned Ordinal ordinal "const char*" Name name)
contract_records(ContractSection ContractSections sections "const char*" Name name unsigned Flags flags)
contract_records(ContractString ContractVersionStrings version_strings "const char*" Key 0 "const char*" Value 1)

string(JSON count LENGTH "${contract}" imports)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "module contract: the header holds the imports of one DLL, not ${count}")
endif()
string(JSON dll MEMBER "${contract}" imports 0)
contract_literal(value "${dll}")
list(APPEND lines "inline constexpr const char* ContractImportDll = ${value}\;"
     "inline constexpr const char* ContractImports[] = {")
contract_indices(indices imports ${dll})
foreach(i ${indices})
  string(JSON value GET "${contract}" imports ${dll} ${i})
  contract_literal(value "${value}")
  list(APPEND lines "    ${value},")
endforeach()
list(APPEND lines "}\;")

list(APPEND lines "")
contract_unsigned(ContractFileFlagsMask fixed_version flags_mask)
contract_unsigned(ContractFileFlags fixed_version flags)
contract_unsigned(ContractFileOs fixed_version os)
contract_unsigned(ContractFileType fixed_version type)
contract_unsigned(ContractFileSubtype fixed_version subtype)
contract_unsigned(ContractFileDate fixed_version date)
string(JSON value GET "${contract}" icon group)
contract_literal(value "${value}")
list(APPEND lines "inline constexpr const char* ContractIconGroup = ${value}\;")
contract_unsigned(ContractIconId icon id)
contract_unsigned(ContractIconImages icon images)
contract_unsigned(ContractIconWidth icon width)
contract_unsigned(ContractIconHeight icon height)
contract_unsigned(ContractIconBits icon bits)
contract_unsigned(ContractIconColours icon colours)

list(JOIN lines "\n" header)
file(CONFIGURE OUTPUT ${MODULE_CONTRACT_HEADER} CONTENT "${header}\n" @ONLY)
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MODULE_CONTRACT_SOURCE})
endif()
