# Checks PLENK.dll's binary interface as a host and Windows see it: a 32-bit
# (PE32, i386) DLL that exports ProcessTagRequest alone and imports from the
# four system DLLs alone, never from odbccp32.dll or version.dll, which it
# loads at run time.
#   cmake -DOBJDUMP=llvm-objdump -DDLL=PLENK.dll -P CheckDllInterface.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

set(failures)
if(NOT dump MATCHES "file format coff-i386")
  list(APPEND failures "expected file format coff-i386")
endif()
if(NOT dump MATCHES "Magic[ \t]+010b[ \t]+\\(PE32\\)")
  list(APPEND failures "expected optional header magic 010b (PE32)")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports)
foreach(line ${import_lines})
  string(REGEX REPLACE "DLL Name: " "" name "${line}")
  string(TOLOWER "${name}" name)
  list(APPEND imports ${name})
endforeach()
list(REMOVE_ITEM imports plenk.dll)  # the export table's own name
list(SORT imports)
set(expected_imports advapi32.dll kernel32.dll msvcrt.dll user32.dll)
if(NOT imports STREQUAL expected_imports)
  list(APPEND failures "expected imports from ${expected_imports}, got ${imports}")
endif()

string(REGEX MATCH "Export Table:.*" export_table "${dump}")
string(REGEX MATCHALL "\n[ \t]+[0-9]+[ \t]+0x[0-9a-fA-F]+[ \t]+[^\n]+" export_lines "${export_table}")
set(exports)
foreach(line ${export_lines})
  string(REGEX REPLACE "^\n[ \t]+[0-9]+[ \t]+0x[0-9a-fA-F]+[ \t]+" "" name "${line}")
  list(APPEND exports ${name})
endforeach()
if(NOT exports STREQUAL "ProcessTagRequest")
  list(APPEND failures "expected exports ProcessTagRequest, got ${exports}")
endif()

if(failures)
  string(REPLACE ";" "\n  " failures "${failures}")
  message(FATAL_ERROR "${DLL}:\n  ${failures}")
endif()
message(STATUS "${DLL}: PE32 i386, exports ${exports}, imports ${imports}")
