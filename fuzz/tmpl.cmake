# Parse and execute arbitrary templates over a fixed value.
quillet_fuzz(tmpl_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tmpl_fuzz.cc
  DEPS quillet_tmpl)
# Parse, escape and execute arbitrary HTML templates over data that tries to
# inject markup.
quillet_fuzz(tmpl_html_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tmpl_html_fuzz.cc
  DEPS quillet_tmpl)
