# The bundled templates against the real outside programs that turn their
# documents into PDFs. Included from this folder's CMakeLists.txt.
quillet_test(bundled_tex_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bundled_tex_pdf_test.cc
  DEPS quillet_generators quillet_compilers quillet_testing
  LABELS tex)

# Every section of the LaTeX template, compiled by each engine.
quillet_test(bundled_sections_latex_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bundled_sections_latex_test.cc
  DEPS quillet_generators quillet_compilers quillet_testing
  LABELS tex)

quillet_test(bundled_chromium_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bundled_chromium_pdf_test.cc
  DEPS quillet_generators quillet_compilers quillet_testing
  LABELS chromium)

quillet_test(bundled_sections_html_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bundled_sections_html_test.cc
  DEPS quillet_generators quillet_compilers quillet_testing
  LABELS chromium)

quillet_test(bundled_libreoffice_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bundled_libreoffice_pdf_test.cc
  DEPS quillet_generators quillet_testing
  LABELS libreoffice)

# The release archive: built by scripts/package-templates (bash, tar, gzip),
# installed by the installer from a loopback server.
quillet_test(bundled_package_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bundled_release_package_test.cc
  DEPS quillet_generators quillet_store_testing quillet_testing)

# Every section a resume can hold, through the Markdown and Word templates.
quillet_test(bundled_sections_markdown_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bundled_sections_markdown_test.cc
  DEPS quillet_generators quillet_compilers quillet_testing
  LABELS chromium)

quillet_test(bundled_sections_docx_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bundled_sections_docx_test.cc
  DEPS quillet_generators quillet_testing PkgConfig::LIBARCHIVE
  LABELS libreoffice)
