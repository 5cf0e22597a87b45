# How long an edit takes to show, on the built program (see watch_latency.cc):
#   watch_latency generate build/src/cmd/quillet/quillet examples/resume.json modern-html
#   watch_latency preview  build/src/cmd/quillet/quillet examples/resume.json modern-html
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_executable(watch_latency ${CMAKE_CURRENT_LIST_DIR}/watch_latency.cc)
target_link_libraries(watch_latency PRIVATE PkgConfig::HTTPLIB Threads::Threads)
