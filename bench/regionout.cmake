# bench_regionout: a 300-dpi A4 page of text coded as one graphics region
# in T.6 and PackBits, against libtiff's strip coders into a TIFF in memory.
add_executable(bench_regionout ${CMAKE_CURRENT_LIST_DIR}/regionout_bench.cpp)
target_link_libraries(bench_regionout PRIVATE engine_api PkgConfig::TIFF)
