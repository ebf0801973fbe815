# Fails unless the module's dynamic symbol table defines MainEntry and nothing
# else. Usage: cmake -DNM=<nm> -DMODULE=<file> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(symbols "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] +(.+)$")
    list(APPEND symbols "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT symbols STREQUAL "MainEntry")
  message(FATAL_ERROR "exported symbols: '${symbols}', want only MainEntry")
endif()
message(STATUS "exports: ${symbols}")
