# Parse and execute arbitrary templates over a fixed value.
quillet_fuzz(tmpl_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tmpl_fuzz.cc
  DEPS quillet_tmpl)
