# Building the format function maps, and rendering the example resume through
# resume-sized LaTeX and Markdown templates with them.
add_executable(generators_bench ${CMAKE_CURRENT_LIST_DIR}/generators_render.cc)
target_link_libraries(generators_bench PRIVATE quillet_generators quillet_resume quillet_tmpl benchmark::benchmark)
target_compile_definitions(generators_bench PRIVATE QUILLET_EXAMPLE_RESUME="${PROJECT_SOURCE_DIR}/examples/resume.json")
