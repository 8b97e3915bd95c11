# What `cmake --install` puts where, by component. cmake/Package.cmake makes one Debian package of
# each component:
#   runtime     libkestrova.so.1                                       libkestrova1
#   dev         headers, CMake package, pkg-config, libkestrova.so     libkestrova-dev
#   tools       the kestrova command, its man page, bash completion    kestrova-tools
#   qt_runtime  libkestrova-qt.so.1 (when the kestrova_qt target exists)  libkestrova-qt1
#   qt_dev      its CMake component and pkg-config, libkestrova-qt.so     libkestrova-qt-dev
# Files only a Debian package carries (copyright, changelog) are EXCLUDE_FROM_ALL: a plain
# `cmake --install` leaves them out, a package (which installs its component by name) has them.
include(CMakePackageConfigHelpers)
set(KESTROVA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrova)
set(KESTROVA_SHARED_LIBRARY_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The headers use std::optional and std::filesystem: a consumer below C++17 is raised to it by
# CMake, or stopped by the headers with a message that names it.
target_compile_features(kestrova INTERFACE cxx_std_17)

# Writes NAME.pc from cmake/NAME.pc.in at install time, so that its prefix is the one installed
# into (`cmake --install --prefix`, or /usr in a package), then installs it.
function(kestrova_install_pkgconfig name component)
  set(template ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc.in)
  set(prefix "@prefix@")  # filled in at install time
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(KESTROVA_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(KESTROVA_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/${name}.pc.in ${template} @ONLY)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(destination "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  else()
    set(destination "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  endif()
  install(CODE "
    string(SHA1 _kestrova_key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(_kestrova_pc \"${CMAKE_BINARY_DIR}/pkgconfig/\${_kestrova_key}/${name}.pc\")
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${template}\" \"\${_kestrova_pc}\" @ONLY)
    file(INSTALL DESTINATION \"${destination}\" TYPE FILE FILES \"\${_kestrova_pc}\")
    file(REMOVE_RECURSE \"${CMAKE_BINARY_DIR}/pkgconfig/\${_kestrova_key}\")" COMPONENT ${component})
endfunction()

# The gzip -9n copies Debian expects of man pages and changelogs.
function(kestrova_gzip out in)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -P ${CMAKE_SOURCE_DIR}/cmake/Gzip.cmake
    DEPENDS ${in} ${CMAKE_SOURCE_DIR}/cmake/Gzip.cmake VERBATIM)
  set_property(GLOBAL APPEND PROPERTY KESTROVA_GZIPPED ${out})
endfunction()

# Copyright and changelog in /usr/share/doc/<package>, for the packages only.
function(kestrova_package_docs package component)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/docs/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()
kestrova_gzip(${CMAKE_BINARY_DIR}/docs/changelog.Debian.gz ${CMAKE_SOURCE_DIR}/packaging/changelog)

# libkestrova1 and libkestrova-dev.
install(TARGETS kestrova EXPORT KestrovaTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} PERMISSIONS ${KESTROVA_SHARED_LIBRARY_PERMISSIONS}
    COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/kestrova DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT KestrovaTargets NAMESPACE Kestrova:: DESTINATION ${KESTROVA_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/KestrovaConfig.cmake.in ${CMAKE_BINARY_DIR}/KestrovaConfig.cmake
  INSTALL_DESTINATION ${KESTROVA_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KestrovaConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KestrovaConfig.cmake ${CMAKE_BINARY_DIR}/KestrovaConfigVersion.cmake
  DESTINATION ${KESTROVA_CMAKE_DIR} COMPONENT dev)
kestrova_install_pkgconfig(kestrova dev)
kestrova_package_docs(libkestrova1 runtime)
kestrova_package_docs(libkestrova-dev dev)

# kestrova-tools.
install(TARGETS kestrova_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
kestrova_gzip(${CMAKE_BINARY_DIR}/docs/kestrova.1.gz ${CMAKE_SOURCE_DIR}/docs/kestrova.1)
install(FILES ${CMAKE_BINARY_DIR}/docs/kestrova.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT tools)
install(FILES packaging/kestrova.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kestrova COMPONENT tools)
kestrova_package_docs(kestrova-tools tools)

# libkestrova-qt1 and libkestrova-qt-dev: find_package(Kestrova COMPONENTS Qt), pkg-config kestrova-qt.
if(TARGET kestrova_qt)
  # Kestrova::Qt is the library wrapped in --no-as-needed (integrations/qt/CMakeLists.txt). It
  # links no libkestrova.so: it loads the one installed beside it.
  install(TARGETS kestrova_qt kestrova_qt_linked EXPORT KestrovaQtTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} PERMISSIONS ${KESTROVA_SHARED_LIBRARY_PERMISSIONS}
      COMPONENT qt_runtime NAMELINK_COMPONENT qt_dev)
  install(EXPORT KestrovaQtTargets NAMESPACE Kestrova:: DESTINATION ${KESTROVA_CMAKE_DIR}
    COMPONENT qt_dev)
  install(FILES cmake/KestrovaQt.cmake DESTINATION ${KESTROVA_CMAKE_DIR} COMPONENT qt_dev)
  kestrova_install_pkgconfig(kestrova-qt qt_dev)
  kestrova_package_docs(libkestrova-qt1 qt_runtime)
  kestrova_package_docs(libkestrova-qt-dev qt_dev)
endif()

get_property(_kestrova_gzipped GLOBAL PROPERTY KESTROVA_GZIPPED)
add_custom_target(kestrova_install_docs ALL DEPENDS ${_kestrova_gzipped})
