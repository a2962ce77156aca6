# bench_fxparse: the fax kit's settings and phonebook parsers per line at
# 10 thousand and 100 thousand lines; the time a line takes stays flat.
add_executable(bench_fxparse ${CMAKE_CURRENT_LIST_DIR}/fxparse_bench.cpp)
target_link_libraries(bench_fxparse PRIVATE fxkit)
