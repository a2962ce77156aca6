# bench_scale: seed fill, hole fill, rank reduction by 2, expansion by 2 and
# 4 and scaling to grey by 2, 4 and 8 against the reference library on one
# 300-dpi A4 page.
add_executable(bench_scale ${CMAKE_CURRENT_LIST_DIR}/scale_bench.cpp)
target_link_libraries(bench_scale PRIVATE engine_core pixmill PkgConfig::LEPT)
