# fuzz_verify: a hand-built word verified by a verifier the input plays.
krel_add_fuzz(NAME fuzz_verify
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/verify_fuzz.cpp
  LIBS engine_api)
