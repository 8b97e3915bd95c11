# Run by cpack after the packages are built (CPACK_POST_BUILD_SCRIPTS). CPack's -dbgsym packages
# list their files in md5sums under the staging folder's absolute path, install the debug files
# executable and have no documentation folder; this rebuilds each one as Debian makes them: paths
# relative to the root, files 0644, /usr/share/doc/<package>-dbgsym a link to <package>.
find_program(KESTROVA_DPKG_DEB dpkg-deb REQUIRED)
foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package_file MATCHES "\\.ddeb$")
    continue()
  endif()
  set(tree "${package_file}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${KESTROVA_DPKG_DEB} --raw-extract "${package_file}" "${tree}"
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${KESTROVA_DPKG_DEB} --field "${package_file}" Package
    OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "-dbgsym$" "" base "${package}")

  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK "${base}" "${tree}/usr/share/doc/${package}" SYMBOLIC)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
  list(SORT files)
  set(sums "")
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK "${tree}/${file}")
      file(CHMOD "${tree}/${file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      file(MD5 "${tree}/${file}" sum)
      string(APPEND sums "${sum}  ${file}\n")
    endif()
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")

  set(compression gzip)
  if(CPACK_DEBIAN_COMPRESSION_TYPE)
    set(compression ${CPACK_DEBIAN_COMPRESSION_TYPE})
  endif()
  execute_process(COMMAND ${KESTROVA_DPKG_DEB} --root-owner-group -Z${compression} --build "${tree}"
    "${package_file}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
