# fuzz_demo: arbitrary bytes as a PBM file for the demo's reader.
krel_add_fuzz(NAME fuzz_demo
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/demo_fuzz.cpp
  LIBS demo_pbm
  SECONDS 20)
