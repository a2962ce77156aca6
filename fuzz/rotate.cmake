# Skew measurement, small-angle rotation and turns over page images of any
# content, size, angle and resolution.
krel_add_fuzz(NAME fuzz_rotate
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_rotate.cpp
  LIBS pixmill engine_core
  SECONDS 20)
