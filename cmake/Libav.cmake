# libavformat, libavcodec, libavutil, libswscale and libswresample, looked up once for every target that
# reads media (mxmux, the benchmark): PkgConfig::LIBAV. The tools and the
# benchmark switch themselves off, with a line saying why, where they cannot
# build, so a plain configure works on any machine that builds the plug-in.
if(NOT (MX_TOOLS OR MX_BENCH))
  return()
endif()

set(mx_libav_missing "")
if(WIN32)
  # pread, O_CLOEXEC and %zu: the tools are POSIX programs.
  set(mx_libav_missing "they do not build for Windows")
else()
  find_package(PkgConfig QUIET)
  if(NOT PKG_CONFIG_FOUND)
    set(mx_libav_missing "pkg-config was not found")
  else()
    pkg_check_modules(LIBAV QUIET IMPORTED_TARGET GLOBAL libavformat libavcodec libavutil libswscale libswresample)
    if(NOT LIBAV_FOUND)
      set(mx_libav_missing "libavformat, libavcodec, libavutil, libswscale or libswresample was not found (pkg-config)")
    endif()
  endif()
endif()

if(mx_libav_missing)
  set(mx_switched_off "")
  foreach(option MX_TOOLS MX_BENCH)
    if(${option})
      list(APPEND mx_switched_off ${option})
      set(${option} OFF)
    endif()
  endforeach()
  list(JOIN mx_switched_off " and " mx_switched_off)
  message(STATUS "${mx_switched_off} off: ${mx_libav_missing}")
endif()
