add_executable(resume_bench ${CMAKE_CURRENT_LIST_DIR}/resume_bench.cc)
target_link_libraries(resume_bench PRIVATE quillet_resume benchmark::benchmark)
target_compile_definitions(resume_bench PRIVATE QUILLET_EXAMPLE_RESUME="${PROJECT_SOURCE_DIR}/examples/resume.json")
