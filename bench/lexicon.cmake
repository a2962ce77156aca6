# bench_lexicon: lexicon lookups against a hash set of the same word list.
add_executable(bench_lexicon ${CMAKE_CURRENT_LIST_DIR}/lexicon_bench.cpp)
target_link_libraries(bench_lexicon PRIVATE engine_recog langpack_writer)
