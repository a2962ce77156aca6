# Platform layer: registry value files, window entry files and window
# datagrams, each read from arbitrary bytes and round-tripped.
krel_add_fuzz(NAME fuzz_platform
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_platform.cpp
  LIBS krelplat
  SECONDS 20)
if(TARGET fuzz_platform)
  target_include_directories(fuzz_platform PRIVATE ${PROJECT_SOURCE_DIR}/platform/src)
endif()
