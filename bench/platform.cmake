# bench_platform: message window round trip between two processes against
# a bare datagram-socket ping-pong.
add_executable(bench_platform ${CMAKE_CURRENT_LIST_DIR}/platform_bench.cpp)
target_link_libraries(bench_platform PRIVATE krelplat)
