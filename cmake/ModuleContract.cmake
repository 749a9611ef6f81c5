# The module file's contract (tests/module/module-contract.json.in), filled
# in with the project's version and copyright line, and the same contract as
# a C++ header for the Windows test programs, both made at configure time:
#
#   MODULE_CONTRACT         the filled-in JSON, for the Python checks
#   MODULE_CONTRACT_HEADER  generated/ModuleContract.h, for ModuleTests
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

list(APPEND lines "" "struct ContractExport {" "    unsigned Ordinal\;" "    const char* Name\;" "}\;"
     "inline constexpr ContractExport ContractExports[] = {")
contract_indices(indices exports)
foreach(i ${indices})
  string(JSON ordinal GET "${contract}" exports ${i} ordinal)
  string(JSON value GET "${contract}" exports ${i} name)
  contract_literal(value "${value}")
  list(APPEND lines "    {${ordinal}, ${value}},")
endforeach()
list(APPEND lines "}\;")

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

list(APPEND lines "" "struct ContractSection {" "    const char* Name\;" "    unsigned Flags\;" "}\;"
     "inline constexpr ContractSection ContractSections[] = {")
contract_indices(indices sections)
foreach(i ${indices})
  string(JSON value GET "${contract}" sections ${i} name)
  string(JSON flags GET "${contract}" sections ${i} flags)
  contract_literal(value "${value}")
  list(APPEND lines "    {${value}, ${flags}},")
endforeach()
list(APPEND lines "}\;")

list(APPEND lines "" "struct ContractString {" "    const char* Key\;" "    const char* Value\;" "}\;"
     "inline constexpr ContractString ContractVersionStrings[] = {")
contract_indices(indices version_strings)
foreach(i ${indices})
  string(JSON key GET "${contract}" version_strings ${i} 0)
  string(JSON value GET "${contract}" version_strings ${i} 1)
  contract_literal(key "${key}")
  contract_literal(value "${value}")
  list(APPEND lines "    {${key}, ${value}},")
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
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MODULE_CONTRACT_SOURCE})
