# bench_olist: object lists and corner questions on touching letter pairs
# with 100, 300 and 1000 learned templates, against the plain exhaustive
# corner matcher.
add_executable(bench_olist ${CMAKE_CURRENT_LIST_DIR}/olist_bench.cpp)
target_include_directories(bench_olist PRIVATE ${CMAKE_SOURCE_DIR}/engine/recog/tests)
target_link_libraries(bench_olist PRIVATE engine_recog glyph_render)
