# Installs the frei0r component into a scratch prefix and checks that the installed
# filter finds the installed module by itself (lib/frei0r-1 ->
# ../zt-raycurtain), with no environment variable set.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DPROBE=... -P frei0r_install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                        --component frei0r
                RESULT_VARIABLE code OUTPUT_QUIET)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "install into ${PREFIX} failed")
endif()
foreach(file lib/frei0r-1/zt_raycurtain.so lib/frei0r-1/zt_raycurtain_mixer.so
             lib/zt-raycurtain/ZTRaycurtain.so)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=ZT_RAYCURTAIN_MODULE
                        "${PROBE}" "${PREFIX}/lib/frei0r-1/zt_raycurtain_mixer.so" 64 36
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
file(REMOVE_RECURSE "${PREFIX}")
if(NOT code EQUAL 0 OR NOT out MATCHES "instance")
  message(FATAL_ERROR "the installed plug-in did not find the module: ${out}${err}")
endif()
