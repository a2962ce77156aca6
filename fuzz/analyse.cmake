# fuzz_analyse: tagged document text into the tree, then the page format
# analysis over every page.
krel_add_fuzz(NAME fuzz_analyse
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_analyse.cpp
  LIBS engine_format engine_output
  SECONDS 20)
