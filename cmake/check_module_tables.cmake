cmake_minimum_required(VERSION 3.25)
# Checks the plug-in DLL's tables with the cross toolchain's objdump:
#   cmake -DOBJDUMP=... -DMODULE=Quillet.dll -DHOST_API=HostApi.dll -P check_module_tables.cmake
# It must export exactly the two entry points, and import only system DLLs and the host's library:
# a compiler runtime DLL among its imports would be missing on a machine without the compiler.
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed")
endif()

# The export names follow the "[Ordinal/Name Pointer] Table" heading, one "	[   0] Name" a line,
# up to an empty line.
string(FIND "${table}" "[Ordinal/Name Pointer] Table" heading)
set(name_table "")
if(heading GREATER_EQUAL 0)
  string(SUBSTRING "${table}" ${heading} -1 name_table)
  string(FIND "${name_table}" "\n\n" table_end)
  string(SUBSTRING "${name_table}" 0 ${table_end} name_table)
endif()
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" export_lines "${name_table}")
set(exports)
foreach(line IN LISTS export_lines)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${line}")
  list(APPEND exports ${name})
endforeach()
list(SORT exports)
if(NOT exports STREQUAL "LoadPlugin;UnloadPlugin")
  message(FATAL_ERROR "exports: '${exports}', expected exactly LoadPlugin and UnloadPlugin")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${table}")
set(allowed KERNEL32.dll msvcrt.dll ole32.dll SHELL32.dll ${HOST_API})
string(TOLOWER "${allowed}" allowed_lower)
set(imports)
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "^DLL Name: " "" name "${line}")
  string(STRIP "${name}" name)
  list(APPEND imports ${name})
  string(TOLOWER "${name}" name_lower)
  if(NOT name_lower IN_LIST allowed_lower)
    message(FATAL_ERROR "imports ${name}; only ${allowed} may be imported")
  endif()
endforeach()
message(STATUS "exports: ${exports}; imports: ${imports}")
