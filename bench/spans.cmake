# bench_spans: the span source and fragment builder against the reference
# library's component boxes on the rendered 300-dpi A4 text page.
add_executable(bench_spans ${CMAKE_CURRENT_LIST_DIR}/spans_bench.cpp)
target_include_directories(bench_spans PRIVATE ${CMAKE_SOURCE_DIR}/engine/pixmill/tests)
target_link_libraries(bench_spans PRIVATE engine_recog PkgConfig::LEPT)
