# Fills, reductions, expansions, view scaling and scaling to grey over page
# pixels of any content with frames of any size and layout.
krel_add_fuzz(NAME fuzz_scale
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_scale.cpp
  LIBS engine_core
  SECONDS 20)
