# Install folders by their GNU names. On a Debian-family system the libraries go to the multiarch
# folder (lib/x86_64-linux-gnu) whatever the prefix, as Debian's own build tools set it, so that the
# packages, an install into /usr/local and one into a staging root are laid out alike. A value given
# with -DCMAKE_INSTALL_LIBDIR is kept; a plain "lib" cached by an older configure is replaced once.
if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  set(_kestrova_libdir "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR OR
      (NOT DEFINED KESTROVA_MULTIARCH_LIBDIR AND CMAKE_INSTALL_LIBDIR STREQUAL "lib"))
    set(CMAKE_INSTALL_LIBDIR "${_kestrova_libdir}" CACHE PATH "Object code libraries (LIBDIR)" FORCE)
  endif()
  set(KESTROVA_MULTIARCH_LIBDIR "${_kestrova_libdir}" CACHE INTERNAL "")
endif()
include(GNUInstallDirs)
