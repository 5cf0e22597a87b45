# quillet_library(<name> SOURCES ... DEPS ...)
#   One static library per package directory; headers are included as "src/pkg/x.h".
function(quillet_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# quillet_test_library(<name> SOURCES ... DEPS ...)
#   A library of test helpers, which may use GoogleTest. Without tests
#   (-DQUILLET_TESTS=OFF) it is still defined, so that test targets can name
#   it, but it is not built and does not link GoogleTest.
function(quillet_test_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(QUILLET_TESTS)
    quillet_library(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
    return()
  endif()
  list(FILTER ARG_DEPS EXCLUDE REGEX "^GTest::")
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# quillet_test(<name> SOURCES ... DEPS ... [LABELS ...])
#   A GoogleTest binary whose cases are registered with CTest one by one.
#   LABELS marks tests that need a real outside program (chromium, tex, libreoffice)
#   so they can be selected with ctest -L. Each test runs with XDG_CACHE_HOME
#   set to <build>/test-cache. Without tests (-DQUILLET_TESTS=OFF)
#   the target is defined for the properties callers set on it, but it is not
#   built or registered.
function(quillet_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT QUILLET_TESTS)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # The user cache folder of every test is one folder of the build tree, so
  # that no test reaches the real user's and the LuaTeX runs of the suite
  # share one font cache (built by the first of them, read by the rest).
  set(props TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "XDG_CACHE_HOME=${PROJECT_BINARY_DIR}/test-cache")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
endfunction()
