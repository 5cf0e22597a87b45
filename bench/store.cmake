# Benchmarks of the template store: reading and showing a large registry.
add_executable(store_bench ${CMAKE_CURRENT_LIST_DIR}/store_bench.cc)
target_link_libraries(store_bench PRIVATE quillet_cli quillet_store quillet_testing benchmark::benchmark_main)
