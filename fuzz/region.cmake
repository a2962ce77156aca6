# fuzz_region: the region store driven with attribute items and polygons
# from arbitrary bytes, and the outline operations over stored polygons.
krel_add_fuzz(NAME fuzz_region
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_region.cpp
  LIBS engine_page engine_output
  SECONDS 20)
