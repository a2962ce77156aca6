# Components, run histograms, run tags and component lists over arbitrary
# bitmaps, areas and arguments.
krel_add_fuzz(NAME fuzz_cc
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_cc.cpp
  LIBS engine_core
  SECONDS 20)
