# The Windows ZIP: pbload.exe, pbdump.exe and pbedit.exe, stripped, with the README, the
# license, the sample listing and the man pages rendered to HTML by mandoc, all in one
# folder.
find_program(MANDOC mandoc REQUIRED)
set(man_pages_html)
foreach(page pbload pbdump pbedit)
  set(html ${CMAKE_BINARY_DIR}/man/${page}.1.html)
  add_custom_command(OUTPUT ${html}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND ${CMAKE_COMMAND} -D MANDOC=${MANDOC}
                             -D PAGE=${PROJECT_SOURCE_DIR}/doc/${page}.1 -D OUTPUT=${html}
                             -P ${PROJECT_SOURCE_DIR}/cmake/man_html.cmake
                     DEPENDS ${PROJECT_SOURCE_DIR}/doc/${page}.1
                             ${PROJECT_SOURCE_DIR}/cmake/man_html.cmake VERBATIM)
  list(APPEND man_pages_html ${html})
endforeach()
add_custom_target(man_pages_html ALL DEPENDS ${man_pages_html})

install(TARGETS pbload pbdump pbedit RUNTIME DESTINATION .)
install(FILES ${man_pages_html} README.md LICENSE CHANGELOG.md DESTINATION .)
# The notes and man pages the README links to, where its links lead.
install(FILES doc/design.md doc/testing.md doc/performance.md doc/pbload.1 doc/pbdump.1 doc/pbedit.1 DESTINATION doc)
install(FILES sample/listing.txt DESTINATION examples)

set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME win64)
