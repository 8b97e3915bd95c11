# `make package` (or `cpack` in the build folder): one Debian package per install component of
# cmake/Install.cmake, into <build>/packages. Dependencies on other packages come from
# dpkg-shlibdeps; the -dev packages depend on their library at exactly the same version. Each
# package with code gets a -dbgsym package holding its debug symbols; its own files are stripped.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VENDOR Kestrova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestrova developers <dev@kestrova.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE kestrova)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # a shlibs file in each package with a library
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/DebugPackages.cmake)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")  # `make package_source`: the sources alone

set(KESTROVA_PACKAGE_COMPONENTS "")
# kestrova_package(COMPONENT PACKAGE SECTION SUMMARY DESCRIPTION [DEPENDS component...]):
# DESCRIPTION is wrapped by hand (control files are read on 80-column terminals).
function(kestrova_package component package section summary description)
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_COMPONENT_${c}_DESCRIPTION "${summary}\n${KESTROVA_PACKAGE_ABOUT}\n\n${description}"
    PARENT_SCOPE)
  cmake_parse_arguments(arg "" "" "DEPENDS" ${ARGN})
  set(CPACK_COMPONENT_${c}_DEPENDS ${arg_DEPENDS} PARENT_SCOPE)
  set(KESTROVA_PACKAGE_COMPONENTS ${KESTROVA_PACKAGE_COMPONENTS} ${component} PARENT_SCOPE)
endfunction()
# A package with a shared library in the loader's folders updates its cache through the trigger.
function(kestrova_library_package component)
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/triggers PARENT_SCOPE)
endfunction()

set(KESTROVA_PACKAGE_ABOUT "\
Kestrova lets the developer of an application freeze a released version of it
from a remote service: on every activation the library checks in, stores the
configuration it gets back and, for a frozen version, covers the application
with a restriction screen or an alert.")
kestrova_package(runtime libkestrova1 libs "client library to freeze released app versions"
  "This package contains the shared library.")
kestrova_library_package(runtime)
kestrova_package(dev libkestrova-dev libdevel
  "client library to freeze released app versions - development files" "\
This package contains the headers, the CMake package (find_package(Kestrova))
and the pkg-config file (kestrova)." DEPENDS runtime)
kestrova_package(tools kestrova-tools devel "tools for applications that use Kestrova" "\
This package contains the kestrova command: a simulated host application, a
service stand-in for local testing, a preview renderer and a configuration
checker.")
if(TARGET kestrova_qt)
  kestrova_package(qt_runtime libkestrova-qt1 libs "Kestrova for Qt 6 Widgets applications" "\
This package contains the Qt 6 integration: a Qt Widgets application that
links it shows the restriction in its own windows." DEPENDS runtime)
  kestrova_library_package(qt_runtime)
  # libkestrova-qt.so loads libkestrova.so.1 at run time (dlopen) instead of linking it, so
  # dpkg-shlibdeps does not see it: the dependency on libkestrova1 is the component's, at
  # exactly this version.
  kestrova_package(qt_dev libkestrova-qt-dev libdevel
    "Kestrova for Qt 6 Widgets applications - development files" "\
This package contains the CMake component (find_package(Kestrova COMPONENTS
Qt)) and the pkg-config file (kestrova-qt) of the Qt 6 integration."
    DEPENDS qt_runtime dev)
endif()
# Only these: components other parts of the tree may add are not packaged by accident.
set(CPACK_COMPONENTS_ALL ${KESTROVA_PACKAGE_COMPONENTS})
include(CPack)
