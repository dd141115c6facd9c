# libavformat, libavcodec, libavfilter, libavutil, libswscale and libswresample, looked up once for every target that
# reads media (mxmux's converter, the benchmark): PkgConfig::LIBAV, and
# MX_LIBAV set when it is there. Without it mxmux is built to inspect,
# check and repair only, and the benchmark switches itself off, with a line
# saying why, so a plain configure works on any machine that builds the plug-in.
set(MX_LIBAV OFF)
if(NOT (MX_TOOLS OR MX_BENCH))
  return()
endif()

set(mx_libav_missing "")
if(WIN32)
  set(mx_libav_missing "the Windows build has no libav")
else()
  find_package(PkgConfig QUIET)
  if(NOT PKG_CONFIG_FOUND)
    set(mx_libav_missing "pkg-config was not found")
  else()
    pkg_check_modules(LIBAV QUIET IMPORTED_TARGET GLOBAL libavformat libavcodec libavfilter libavutil libswscale libswresample)
    if(NOT LIBAV_FOUND)
      set(mx_libav_missing "libavformat, libavcodec, libavfilter, libavutil, libswscale or libswresample was not found (pkg-config)")
    endif()
  endif()
endif()

if(mx_libav_missing)
  if(MX_TOOLS)
    message(STATUS "mxmux without its converter (inspect, check and repair only): ${mx_libav_missing}")
  endif()
  if(MX_BENCH)
    set(MX_BENCH OFF)
    message(STATUS "MX_BENCH off: ${mx_libav_missing}")
  endif()
else()
  set(MX_LIBAV ON)
endif()
