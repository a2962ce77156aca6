# bench_band: the banded cleanup of a 300-dpi A4 page and the band workers'
# level-1 to level-3 reductions, against the reference library's dilation
# and erosion with the same elements and its rank-reduction cascade.
add_executable(bench_band ${CMAKE_CURRENT_LIST_DIR}/band_bench.cpp)
target_link_libraries(bench_band PRIVATE engine_page PkgConfig::LEPT)
