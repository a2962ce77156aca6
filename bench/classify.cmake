# bench_classify: the classifier with the build's english.lc on held-out
# glyphs, against a plain nearest-prototype search.
add_executable(bench_classify ${CMAKE_CURRENT_LIST_DIR}/classify_bench.cpp)
target_link_libraries(bench_classify PRIVATE langpack_glyphs)
target_compile_definitions(bench_classify PRIVATE KREL_ENGLISH_LC="${CMAKE_BINARY_DIR}/english.lc")
add_dependencies(bench_classify english_lc)
