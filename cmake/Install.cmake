# find_package(Kestrova) and pkg-config for hosts that consume the installed library.
include(CMakePackageConfigHelpers)
install(TARGETS kestrova EXPORT KestrovaTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/kestrova DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT KestrovaTargets NAMESPACE Kestrova:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrova)
file(WRITE ${CMAKE_BINARY_DIR}/KestrovaConfig.cmake.in
  "@PACKAGE_INIT@\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/KestrovaTargets.cmake\")\n")
configure_package_config_file(${CMAKE_BINARY_DIR}/KestrovaConfig.cmake.in
  ${CMAKE_BINARY_DIR}/KestrovaConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrova)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KestrovaConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KestrovaConfig.cmake ${CMAKE_BINARY_DIR}/KestrovaConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrova)
file(WRITE ${CMAKE_BINARY_DIR}/kestrova.pc
  "prefix=\${pcfiledir}/../..\nlibdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}\nincludedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}\n\nName: kestrova\nDescription: Freeze released app versions from a remote service\nVersion: ${PROJECT_VERSION}\nLibs: -L\${libdir} -lkestrova\nCflags: -I\${includedir}\n")
install(FILES ${CMAKE_BINARY_DIR}/kestrova.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
