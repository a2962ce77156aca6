# fuzz_recog_page: arbitrary small bitmaps through acquisition, preparation
# with zoning, the span source and recognition to the page end.
krel_add_fuzz(NAME fuzz_recog_page
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/recog_page_fuzz.cpp
  LIBS pagecheck
  SECONDS 20)
