# fuzz_pagetext: tagged document text loaded block by block, then region
# text and page text of every page written out.
krel_add_fuzz(NAME fuzz_pagetext
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_pagetext.cpp
  LIBS engine_output engine_format engine_page engine_pageio
  SECONDS 20)
