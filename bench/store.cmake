# Benchmarks of the template store: reading and showing a large registry.
# The registry is made in a temporary folder of the test helpers, which are
# built with the tests.
if(NOT QUILLET_TESTS)
  return()
endif()
add_executable(store_bench ${CMAKE_CURRENT_LIST_DIR}/store_bench.cc)
target_link_libraries(store_bench PRIVATE quillet_cli quillet_store quillet_testing benchmark::benchmark_main)
