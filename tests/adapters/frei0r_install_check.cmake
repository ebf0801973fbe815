# Installs the frei0r components into scratch prefixes and checks that the
# installed plug-ins find the installed module by themselves, with no
# environment variable set: the system layout (lib/frei0r-1 ->
# ../zt-raycurtain) and the per-user one (~/.frei0r-1/lib ->
# ../zt-raycurtain), which melt then finds through HOME alone. Also checks
# where the Kdenlive and Shotcut files land.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DPROBE=... [-DSANITIZED=...] -P frei0r_install_check.cmake
function(install_component component prefix)
  file(REMOVE_RECURSE "${prefix}")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                          --component ${component}
                  RESULT_VARIABLE code OUTPUT_QUIET)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "install of ${component} into ${prefix} failed")
  endif()
endfunction()

function(expect_files prefix)
  foreach(file ${ARGN})
    if(NOT EXISTS "${prefix}/${file}")
      message(FATAL_ERROR "not installed: ${prefix}/${file}")
    endif()
  endforeach()
endfunction()

function(expect_instance plugin)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=ZT_RAYCURTAIN_MODULE
                          "${PROBE}" "${plugin}" 64 36
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
  if(NOT code EQUAL 0 OR NOT out MATCHES "instance")
    message(FATAL_ERROR "${plugin} did not find the module: ${out}${err}")
  endif()
endfunction()

# System layout.
set(system "${PREFIX}/system")
install_component(frei0r "${system}")
expect_files("${system}" lib/frei0r-1/zt_raycurtain.so lib/frei0r-1/zt_raycurtain_mixer.so
             lib/zt-raycurtain/ZTRaycurtain.so)
expect_instance("${system}/lib/frei0r-1/zt_raycurtain_mixer.so")

# Per-user layout, in a HOME of its own.
set(home "${PREFIX}/home")
install_component(frei0r-user "${home}/.frei0r-1")
expect_files("${home}/.frei0r-1" lib/zt_raycurtain.so lib/zt_raycurtain_mixer.so
             zt-raycurtain/ZTRaycurtain.so)
expect_instance("${home}/.frei0r-1/lib/zt_raycurtain.so")
# A sanitizer build's plug-ins cannot be loaded by an uninstrumented melt.
find_program(MELT melt)
if(MELT AND NOT SANITIZED)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=FREI0R_PATH
                          --unset=ZT_RAYCURTAIN_MODULE "HOME=${home}"
                          "${MELT}" -silent color:red out=1 -filter frei0r.zt_raycurtain
                          completion=0.5 background=1 "background color=0x0000ffff" -consumer avformat:${PREFIX}/user.rgba f=rawvideo
                          vcodec=rawvideo pix_fmt=rgba s=64x36
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
  if(NOT code EQUAL 0 OR err MATCHES "zt_raycurtain" OR NOT EXISTS "${PREFIX}/user.rgba")
    message(FATAL_ERROR "melt with HOME=${home}: ${code} ${out}${err}")
  endif()
  # Half the red frame wiped away to the blue background colour.
  file(READ "${PREFIX}/user.rgba" bytes HEX)
  if(NOT bytes MATCHES "0000ffff")
    message(FATAL_ERROR "melt did not apply the per-user filter")
  endif()
endif()

# A full install leaves the per-user layout out.
set(all "${PREFIX}/all")
file(REMOVE_RECURSE "${all}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${all}"
                RESULT_VARIABLE code OUTPUT_QUIET)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "install into ${all} failed")
endif()
expect_files("${all}" lib/frei0r-1/zt_raycurtain.so share/kdenlive/effects/frei0r_zt_raycurtain.xml
             share/kdenlive/transitions/frei0r_zt_raycurtain_mixer.xml
             share/shotcut/qml/filters/zt_raycurtain/meta.qml
             share/shotcut/qml/filters/zt_raycurtain/ui.qml
             share/shotcut/qml/filters/zt_raycurtain/vui.qml)
# The editors' parts are files of our own names only: nothing that Kdenlive
# or Shotcut own (such as Kdenlive's one kdenliveeffectscategory.rc) is
# replaced by an install into their folders.
file(GLOB_RECURSE editor_files RELATIVE "${all}" "${all}/share/kdenlive/*" "${all}/share/shotcut/*")
list(SORT editor_files)
set(ours share/kdenlive/effects/frei0r_zt_raycurtain.xml
         share/kdenlive/transitions/frei0r_zt_raycurtain_mixer.xml
         share/shotcut/qml/filters/zt_raycurtain/meta.qml
         share/shotcut/qml/filters/zt_raycurtain/ui.qml
         share/shotcut/qml/filters/zt_raycurtain/vui.qml)
if(NOT editor_files STREQUAL ours)
  message(FATAL_ERROR "the editors' install wrote ${editor_files}, expected ${ours}")
endif()
if(EXISTS "${all}/lib/zt_raycurtain.so" OR EXISTS "${all}/zt-raycurtain")
  message(FATAL_ERROR "a full install also wrote the per-user layout")
endif()
file(REMOVE_RECURSE "${PREFIX}")
