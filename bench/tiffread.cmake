# bench_tiffread: directories and raw strips of a 20-page 300-dpi G4 TIFF
# made by tiffcp, read by our TIFF reader and by libtiff.
add_executable(bench_tiffread ${CMAKE_CURRENT_LIST_DIR}/tiffread_bench.cpp)
target_link_libraries(bench_tiffread PRIVATE krelimg_obj krelapi_obj PkgConfig::LEPT PkgConfig::TIFF)
