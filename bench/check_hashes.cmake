# Runs zt_bench --hashes and compares its output with the recorded hashes.
execute_process(COMMAND ${BENCH} --hashes OUTPUT_FILE ${ACTUAL} RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "zt_bench --hashes failed (${code}); see ${ACTUAL}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${EXPECTED} ${ACTUAL} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "frame hashes differ from ${EXPECTED}: compare with ${ACTUAL}")
endif()
