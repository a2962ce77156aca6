# bench_recog_pages: the check's pages from their first G4 byte to the page
# end in the started engine, against the tesseract process on the same TIFF.
add_executable(bench_recog_pages ${CMAKE_CURRENT_LIST_DIR}/recog_pages_bench.cpp)
target_link_libraries(bench_recog_pages PRIVATE pagecheck)
target_compile_definitions(bench_recog_pages PRIVATE KREL_ENGLISH_LC="${CMAKE_BINARY_DIR}/english.lc")
add_dependencies(bench_recog_pages english_lc)
