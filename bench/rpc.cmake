# bench_rpc: remote calls from the client to krelsvc (the null procedure
# and tp_enable_aen, and a 16 KB value set and read back) against a bare
# AF_UNIX datagram ping-pong of the same
# bytes between two processes.
add_executable(bench_rpc ${CMAKE_CURRENT_LIST_DIR}/rpc_bench.cpp)
target_link_libraries(bench_rpc PRIVATE krelapi_obj)
target_compile_definitions(bench_rpc PRIVATE KRELSVC_PATH="$<TARGET_FILE:krelsvc>")
add_dependencies(bench_rpc krelsvc)
