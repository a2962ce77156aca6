# bench_rotate: quarter and half turns, small-angle rotation and skew
# measurement against the reference library on one 300-dpi A4 page.
add_executable(bench_rotate ${CMAKE_CURRENT_LIST_DIR}/rotate_bench.cpp)
target_link_libraries(bench_rotate PRIVATE pixmill engine_core PkgConfig::LEPT)
