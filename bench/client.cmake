# bench_client: buffered files (1024-byte block) against the C library's
# buffered streams with a buffer of the same size, on the same file.
add_executable(bench_client ${CMAKE_CURRENT_LIST_DIR}/client_bench.cpp)
target_link_libraries(bench_client PRIVATE krelapi_obj)
