# Warnings, sanitizers and resource embedding shared by every target.

if(KESTROVA_SANITIZE)
  add_compile_options(-fsanitize=${KESTROVA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KESTROVA_SANITIZE})
endif()

function(kestrova_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
    -Wformat=2 -Wimplicit-fallthrough)
  # gcc's flow analysis misreads sanitizer-instrumented code once it is optimised (false reports
  # inside libstdc++'s std::function as std::regex uses it); the unsanitized build keeps it.
  if(KESTROVA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(KESTROVA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# kestrova_embed(<out> NAMESPACE <ns> COMMENT <text> FILES <file>...): writes a C++ source that
# holds each file's bytes under its file name, as the table <ns>::kFiles (see cmake/Embed.cmake).
function(kestrova_embed out)
  cmake_parse_arguments(PARSE_ARGV 1 EMBED "" "NAMESPACE;COMMENT" "FILES")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNAMESPACE=${EMBED_NAMESPACE} "-DFILES=${EMBED_FILES}"
      -P ${CMAKE_SOURCE_DIR}/cmake/Embed.cmake
    DEPENDS ${EMBED_FILES} ${CMAKE_SOURCE_DIR}/cmake/Embed.cmake
    COMMENT ${EMBED_COMMENT} VERBATIM)
endfunction()
