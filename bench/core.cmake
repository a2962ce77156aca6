# bench_core: fixed-size pool objects against the system allocator, and
# byte-buffer appends against a growing std::vector, on the same traffic.
add_executable(bench_core ${CMAKE_CURRENT_LIST_DIR}/core_bench.cpp)
target_link_libraries(bench_core PRIVATE engine_core)
