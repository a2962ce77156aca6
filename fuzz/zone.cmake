# fuzz_zone: zoning of small pages from arbitrary masks and host regions of
# every kind with arbitrary outlines; the maps' runs are checked after it.
krel_add_fuzz(NAME fuzz_zone
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_zone.cpp
  LIBS engine_page engine_output
  SECONDS 20)
