# Benchmarks of the agent library: the run's delta path and tree flattening.
add_executable(orvane_bench
  ${CMAKE_CURRENT_LIST_DIR}/orvane_stream_bench.cc
  ${CMAKE_CURRENT_LIST_DIR}/orvane_tree_bench.cc)
target_link_libraries(orvane_bench PRIVATE orvane_agent orvane_agent_testing benchmark::benchmark_main)
