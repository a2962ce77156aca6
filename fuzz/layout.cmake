# fuzz_layout: arbitrary layout block arrays (boxes, kinds, chains, tables
# with cells) through the table grids and the layout analysis.
krel_add_fuzz(NAME fuzz_layout
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_layout.cpp
  LIBS engine_page engine_output
  SECONDS 20)
