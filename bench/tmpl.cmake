# Template execution over a resume-sized template and data.
add_executable(tmpl_bench ${CMAKE_CURRENT_LIST_DIR}/tmpl_exec.cc)
target_link_libraries(tmpl_bench PRIVATE quillet_tmpl benchmark::benchmark)
