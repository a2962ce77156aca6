# bench_cc: connected-component boxes and run-length histograms against the
# reference library on one rendered 300-dpi A4 text page.
add_executable(bench_cc ${CMAKE_CURRENT_LIST_DIR}/cc_bench.cpp)
target_include_directories(bench_cc PRIVATE ${CMAKE_SOURCE_DIR}/engine/pixmill/tests)
target_link_libraries(bench_cc PRIVATE pixmill engine_core PkgConfig::LEPT)
