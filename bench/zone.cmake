# bench_zone: zoning of the demo's 300-dpi sample page through the
# preparation steps, against the reference library's page segmentation and
# the boxes of its text blocks.
add_executable(bench_zone ${CMAKE_CURRENT_LIST_DIR}/zone_bench.cpp)
target_link_libraries(bench_zone PRIVATE engine_page engine_output demo_pbm PkgConfig::LEPT)
