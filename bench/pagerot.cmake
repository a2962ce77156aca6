# bench_pagerot: the page's in-place quarter turn, half turn and deskew
# against the reference library on one 300-dpi A4 text page.
add_executable(bench_pagerot ${CMAKE_CURRENT_LIST_DIR}/pagerot_bench.cpp)
target_link_libraries(bench_pagerot PRIVATE engine_page PkgConfig::LEPT)
