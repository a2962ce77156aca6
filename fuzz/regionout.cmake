# fuzz_regionout: graphics region output with arbitrary attributes, boxes
# and page sizes through reset, process and get.
krel_add_fuzz(NAME fuzz_regionout
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/regionout_fuzz.cpp
  LIBS engine_api)
