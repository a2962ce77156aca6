# fuzz_split: page cuts with arbitrary bounds and turns, outline measures
# over arbitrary cells, and the whole split of arbitrary small pages.
krel_add_fuzz(NAME fuzz_split
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/split_fuzz.cpp
  LIBS engine_page
  SECONDS 20)
