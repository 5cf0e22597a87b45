# Runs include_cycles.cmake over the small tree in include_cycles_testdata,
# whose folders b, c and d include one another in a circle that app leads
# into and that passes base, a folder including nothing, on the way (a .txt
# file there names app, and is not read). The check must fail and name the
# circle with one include line for each of its edges.
#
#   cmake -P cmake/include_cycles_test.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_LIST_DIR}/include_cycles_testdata
          -P ${CMAKE_CURRENT_LIST_DIR}/include_cycles.cmake
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)

set(want [[include cycle between folders: src/b -> src/c -> src/d -> src/b
  src/b/b.h includes "src/c/c.h"
  src/c/c.h includes "src/d/d.h"
  src/d/d.cc includes "src/b/b.h"
]])
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with an include cycle:\n${out}${err}")
endif()
string(FIND "${err}" "${want}" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "the check did not name the cycle; it said:\n${err}\nwanted it to begin with:\n${want}")
endif()
message(STATUS "the cycle was found and named")
