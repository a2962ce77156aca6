# fuzz_lexicon: lexicon images from arbitrary bytes, looked up, extended
# and truncated; seeds are images of the image builder.
krel_add_fuzz(NAME fuzz_lexicon
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_lexicon.cpp
  LIBS engine_recog
  SECONDS 20)
