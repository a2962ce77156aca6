# bench_rastop: i_rastop and i_cntbit against the reference library's raster
# operation and pixel count on one 300-dpi A4 page.
add_executable(bench_rastop ${CMAKE_CURRENT_LIST_DIR}/rastop_bench.cpp)
target_link_libraries(bench_rastop PRIVATE pixmill PkgConfig::LEPT)
