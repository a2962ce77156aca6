# bench_decode: a 300-dpi A4 page of text in T.6 and T.4 two-dimensional
# coding, decoded by prep_image_decode and by libtiff's strip reader.
add_executable(bench_decode ${CMAKE_CURRENT_LIST_DIR}/decode_bench.cpp)
target_link_libraries(bench_decode PRIVATE engine_page PkgConfig::TIFF)
