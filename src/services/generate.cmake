# Generation runs against the real outside programs, in binaries of their own
# so that they can be selected by label.
quillet_test(services_tex_test
  SOURCES generate_tex_test.cc
  DEPS quillet_services quillet_testing
  LABELS tex)

quillet_test(services_chromium_test
  SOURCES generate_chromium_test.cc
  DEPS quillet_services quillet_testing
  LABELS chromium)


# The built program over the bundled templates.
quillet_test(services_bundled_test
  SOURCES generate_bundled_chromium_test.cc
  DEPS quillet_testing
  LABELS chromium tex)
target_compile_definitions(services_bundled_test PRIVATE QUILLET_BINARY="$<TARGET_FILE:quillet>")
add_dependencies(services_bundled_test quillet)

# The built program as a hostile but realistic user drives it: parallel runs,
# a full file system, odd text, links, engines.
quillet_test(services_hostile_test
  SOURCES generate_hostile_chromium_test.cc
  DEPS quillet_services quillet_testing
  LABELS chromium tex)
target_compile_definitions(services_hostile_test PRIVATE QUILLET_BINARY="$<TARGET_FILE:quillet>")
add_dependencies(services_hostile_test quillet)

# The documents of the built program over the bundled templates and four
# resumes, read back as a recruiter's and an applicant-tracking system's tools do.
quillet_test(services_documents_test
  SOURCES generate_documents_chromium_test.cc
  DEPS quillet_generators quillet_testing PkgConfig::LIBARCHIVE
  LABELS chromium tex)
target_compile_definitions(services_documents_test PRIVATE QUILLET_BINARY="$<TARGET_FILE:quillet>")
add_dependencies(services_documents_test quillet)

# Runs whose PDFs are made side by side, against the real browser and TeX.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
quillet_test(services_parallel_test
  SOURCES generate_parallel_chromium_test.cc
  DEPS quillet_services quillet_testing PkgConfig::HTTPLIB
  LABELS chromium tex)

# How the built program's PDFs fill their pages, and the page limit.
quillet_test(services_pages_test
  SOURCES generate_pages_chromium_test.cc
  DEPS quillet_testing
  LABELS chromium tex)
target_compile_definitions(services_pages_test PRIVATE QUILLET_BINARY="$<TARGET_FILE:quillet>")
add_dependencies(services_pages_test quillet)
