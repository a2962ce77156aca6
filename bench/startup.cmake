# bench_startup: the engine's start-up and shutdown in this process, the
# generated morphology routines packed into shared code chunks against each
# in a mapping of its own.
add_executable(bench_startup ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
target_link_libraries(bench_startup PRIVATE engine_api)
target_include_directories(bench_startup PRIVATE ${CMAKE_SOURCE_DIR}/engine/pixmill)
