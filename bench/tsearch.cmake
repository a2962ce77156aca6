# bench_tsearch: format analysis's table search over a region of conforming
# three-column rows, with the kept per-line measures against the search
# that measures every candidate from scratch.
add_executable(bench_tsearch ${CMAKE_CURRENT_LIST_DIR}/tsearch_bench.cpp)
target_link_libraries(bench_tsearch PRIVATE engine_format engine_output)
