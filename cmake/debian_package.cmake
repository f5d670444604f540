# Installing on Linux, and the Debian package CPack makes of it, as Debian expects it:
# man pages and changelog compressed with gzip -9n, the license as a machine-readable
# copyright file, stripped programs, and a maintainer who can be written to.
include(GNUInstallDirs)
find_program(GZIP gzip REQUIRED)

# Where the project's mail goes; the packager of another build sets their own.
set(PBLOAD_MAINTAINER "pbload developers <pbload-developers@users.noreply.example>"
    CACHE STRING "Maintainer of the Debian package: name <address>")
set(package_dir ${CMAKE_BINARY_DIR}/package)
set(compressed)

foreach(page pbload pbdump pbedit)
  set(gz ${package_dir}/${page}.1.gz)
  add_custom_command(OUTPUT ${gz}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${package_dir}
                     COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/doc/${page}.1 > ${gz}
                     DEPENDS ${PROJECT_SOURCE_DIR}/doc/${page}.1 VERBATIM)
  list(APPEND compressed ${gz})
endforeach()

set(changelog ${package_dir}/changelog)
add_custom_command(OUTPUT ${changelog}.gz
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${package_dir}
                   COMMAND ${CMAKE_COMMAND} -D CHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
                           -D OUTPUT=${changelog} -D PACKAGE=${PROJECT_NAME}
                           -D MAINTAINER=${PBLOAD_MAINTAINER}
                           -P ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
                   COMMAND ${GZIP} -9nf ${changelog}
                   DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md
                           ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake VERBATIM)
list(APPEND compressed ${changelog}.gz)
add_custom_target(package_docs ALL DEPENDS ${compressed})

# The copyright file in Debian's machine-readable format: the license text of LICENSE
# after its copyright line, every line indented by one space and a blank one written " .".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
set(license_text "")
set(past_copyright FALSE)
foreach(line IN LISTS license_lines)
  if(past_copyright)
    if(line STREQUAL "")
      string(APPEND license_text " .\n")
    else()
      string(APPEND license_text " ${line}\n")
    endif()
  elseif(line MATCHES "^Copyright")
    set(past_copyright TRUE)
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" license_text "${license_text}")
file(WRITE ${package_dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${PBLOAD_MAINTAINER}

Files: *
Copyright: 2026 pbload developers
License: Expat

License: Expat
${license_text}")

install(TARGETS pbload pbdump pbedit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cpack, cmake --install --strip) also drops the compilers' notes in
# .comment, as Debian's own packages are stripped.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program pbload pbdump pbedit)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")
install(FILES ${package_dir}/pbload.1.gz ${package_dir}/pbdump.1.gz ${package_dir}/pbedit.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md ${package_dir}/copyright ${package_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES sample/listing.txt DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The notes and man pages the README links to, where its links lead.
install(FILES doc/design.md doc/testing.md doc/performance.md doc/pbload.1 doc/pbdump.1 doc/pbedit.1
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PBLOAD_MAINTAINER})
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "pbload appends one 1192-byte record per line of a fixed-column text
listing to the phone-book file PHONEBK, all or nothing: a failed,
interrupted or killed load is taken back. pbdump prints the records as a
table, TSV, CSV or JSON lines, or checks them. pbedit changes the book in
one safe step: records removed, or the book edited as a table.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
