# Morphology kernels: elements and images built from arbitrary bytes; the
# generated routine, the interpreter and the raster path must agree.
krel_add_fuzz(NAME fuzz_morph
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_morph.cpp
  LIBS pixmill engine_core
  SECONDS 20)
