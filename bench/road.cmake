# bench_road: a page file to plain text through the client library and
# krelsvc against the same engine entries in-process.
add_executable(bench_road ${CMAKE_CURRENT_LIST_DIR}/road_bench.cpp)
target_link_libraries(bench_road PRIVATE pagecheck krelimg_obj krelapi_obj)
target_compile_definitions(bench_road PRIVATE
  KREL_ENGLISH_LC="${CMAKE_BINARY_DIR}/english.lc"
  KRELSVC_PATH="$<TARGET_FILE:krelsvc>")
add_dependencies(bench_road english_lc krelsvc)
# The whole program against tesseract, once the build has it.
if(TARGET krelocr)
  target_compile_definitions(bench_road PRIVATE KRELOCR_PATH="$<TARGET_FILE:krelocr>")
  add_dependencies(bench_road krelocr)
endif()
