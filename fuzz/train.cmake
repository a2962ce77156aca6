# fuzz_train: arbitrary training blocks in arbitrary pieces.
krel_add_fuzz(NAME fuzz_train
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_train.cpp
  LIBS engine_api)
