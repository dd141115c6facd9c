# Installation, the CMake and pkg-config packages, and CPack (a .deb on
# Linux, a .zip on Windows). Hosts load the plug-in at run time, so all they
# build against is the header; the packages also tell them where the
# installed plug-in is.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# A version bump in the header must reach project(VERSION).
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/include/mx_qorn/mx_qorn.h)

# libmx_qorn.so.0.1.0, SONAME libmx_qorn.so.0; on Windows the DLL's image
# version. libZQ_Log.so keeps its plain name: the plug-in imports the log
# library by the name the host gives it.
set_target_properties(mx_qorn PROPERTIES VERSION ${PROJECT_VERSION})
if(NOT WIN32)
  set_target_properties(mx_qorn PROPERTIES SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/include/mx_qorn/mx_qorn.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mx_qorn)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")

if(WIN32)
  # The two DLLs only: a host imports nothing from either at link time.
  install(FILES $<TARGET_FILE:mx_qorn> $<TARGET_FILE:ZQ_Log> DESTINATION ${CMAKE_INSTALL_BINDIR})
  # mxmux.exe beside them: it finds mx_qorn.dll in its own folder.
  if(TARGET mxmux)
    install(TARGETS mxmux RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endif()

if(NOT WIN32)
  # The plug-in finds libZQ_Log.so beside it through its RUNPATH ($ORIGIN).
  install(TARGETS mx_qorn ZQ_Log LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

  set(MX_PLUGIN_FILE ${CMAKE_SHARED_LIBRARY_PREFIX}mx_qorn${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION_MAJOR})
  set(MX_PLUGIN_INSTALLED ${CMAKE_INSTALL_LIBDIR}/${MX_PLUGIN_FILE})

  if(TARGET mxmux)
    # The installed mxmux looks for the installed plug-in relative to itself,
    # so the prefix can move.
    file(RELATIVE_PATH MX_MXMUX_TO_PLUGIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/${MX_PLUGIN_FILE})
    target_compile_definitions(mxmux PRIVATE "MXMUX_INSTALLED_PLUGIN=\"${MX_MXMUX_TO_PLUGIN}\"")
    # It may link libZQ_Log.so itself: that one is found through its run path.
    file(RELATIVE_PATH MX_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(mxmux PROPERTIES INSTALL_RPATH "$ORIGIN/${MX_BIN_TO_LIB}")
    install(TARGETS mxmux RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()

  # find_package(mx_qorn): mx_qorn::headers and MX_QORN_PLUGIN.
  install(TARGETS mx_qorn_headers EXPORT mx_qornTargets)

  set(MX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/mx_qorn)
  install(EXPORT mx_qornTargets NAMESPACE mx_qorn:: DESTINATION ${MX_CMAKE_DIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/mx_qornConfig.cmake.in
    ${PROJECT_BINARY_DIR}/package/mx_qornConfig.cmake
    INSTALL_DESTINATION ${MX_CMAKE_DIR} PATH_VARS MX_PLUGIN_INSTALLED)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/mx_qornConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/package/mx_qornConfig.cmake
    ${PROJECT_BINARY_DIR}/package/mx_qornConfigVersion.cmake DESTINATION ${MX_CMAKE_DIR})

  # mx_qorn.pc, with the prefix of the install that runs (cmake --install
  # --prefix, or the package's /usr), not the one configured.
  set(MX_PC_PREFIX "@MX_PC_PREFIX@")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/mx_qorn.pc.in ${PROJECT_BINARY_DIR}/package/mx_qorn.pc.in @ONLY)
  install(CODE "
    set(MX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/package/mx_qorn.pc.in\" \"${PROJECT_BINARY_DIR}/package/mx_qorn.pc\" @ONLY)")
  install(FILES ${PROJECT_BINARY_DIR}/package/mx_qorn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# ---- CPack ----
set(CPACK_PACKAGE_NAME mx_qorn)
set(CPACK_PACKAGE_VENDOR "mx_qorn developers")
set(CPACK_PACKAGE_CONTACT "mx_qorn developers <mx_qorn@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "AVI (OpenDML) writer plug-in, its log library and the mxmux host tool")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SOURCE_GENERATOR "")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME mx_qorn-${PROJECT_VERSION}-win64)
endif()
if(NOT WIN32)
  set(CPACK_GENERATOR DEB)
  # Debian package names take no underscore.
  set(CPACK_DEBIAN_PACKAGE_NAME mx-qorn)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  # Dependencies come from the binaries (dpkg-shlibdeps), libZQ_Log.so from
  # the package itself.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
endif()
include(CPack)
