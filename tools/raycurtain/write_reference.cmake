# Runs the built tool to write its man page and completion scripts into DIR.
# Usage: cmake -DTOOL=<raycurtain> -DDIR=<folder> -P write_reference.cmake
file(MAKE_DIRECTORY ${DIR})
foreach(pair "--man-page=raycurtain.1" "--bash-completion=raycurtain.bash" "--zsh-completion=_raycurtain")
  string(REPLACE "=" ";" parts ${pair})
  list(GET parts 0 flag)
  list(GET parts 1 name)
  # The module of this build, not one the environment names; in a
  # sanitizer build, leak reports (the test presets' suppressions are not
  # set here) must not fail the build.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=ZT_RAYCURTAIN_MODULE ASAN_OPTIONS=detect_leaks=0
                          ${TOOL} ${flag}
                  OUTPUT_FILE ${DIR}/${name}.new RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    file(REMOVE ${DIR}/${name}.new)
    message(FATAL_ERROR "${TOOL} ${flag} failed (${rc}): ${err}")
  endif()
  file(RENAME ${DIR}/${name}.new ${DIR}/${name})
endforeach()
