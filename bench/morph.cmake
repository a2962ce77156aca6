# bench_morph: erosion and dilation with generated routines (and with the
# interpreter) against the reference library's compiled brick operations and
# its hit-or-miss transform, on one 300-dpi A4 page.
add_executable(bench_morph ${CMAKE_CURRENT_LIST_DIR}/morph_bench.cpp)
target_link_libraries(bench_morph PRIVATE pixmill engine_core PkgConfig::LEPT)
