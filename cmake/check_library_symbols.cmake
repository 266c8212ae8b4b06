cmake_minimum_required(VERSION 3.25)
# Fails when a library carries a symbol it has no use for:
#   cmake -DNM=nm -DLIBRARY=libquillet-writer.so -DFORBIDDEN=StartProgram,CreateGuid -P check_library_symbols.cmake
# Each comma-separated entry of FORBIDDEN is matched as a whole word against the demangled symbol names, so a
# library that pulls in the program starter or the GUID maker is named with the symbol that did it.

foreach(required IN ITEMS NM LIBRARY FORBIDDEN)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_library_symbols: -D${required}=... is missing")
  endif()
endforeach()

execute_process(COMMAND ${NM} -C "${LIBRARY}" OUTPUT_VARIABLE symbols ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -C ${LIBRARY} failed: ${errors}")
endif()
# Nothing vacuous: a stripped or empty library would pass any list.
if(NOT symbols MATCHES "quillet_")
  message(FATAL_ERROR "${LIBRARY}: no quillet_ symbol in its symbol table; nothing was checked")
endif()

# Matched on the whole text: demangled names hold brackets, which a CMake list would not split at.
string(REPLACE "," ";" words "${FORBIDDEN}")
set(faults "")
foreach(word IN LISTS words)
  string(REGEX MATCHALL "[^\n]*[^A-Za-z0-9_\n]${word}[^A-Za-z0-9_\n][^\n]*" found "\n${symbols}\n")
  foreach(line IN LISTS found)
    list(APPEND faults "${word}: ${line}")
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${LIBRARY} holds symbols it must not use:\n  ${text}")
endif()
