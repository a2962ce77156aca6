# fuzz_acq: page acquisition with arbitrary parameters, fed arbitrary
# bytes in arbitrary pieces.
krel_add_fuzz(NAME fuzz_acq
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/acq_fuzz.cpp
  LIBS engine_api)
