# fuzz_pagerot: page turns, negative and noise tests, skew step and
# thumbnails over pages of arbitrary sizes, resolutions and rows.
krel_add_fuzz(NAME fuzz_pagerot
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pagerot_fuzz.cpp
  LIBS engine_page
  SECONDS 20)
