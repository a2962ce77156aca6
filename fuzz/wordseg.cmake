# fuzz_wordseg: small arbitrary words through word segmentation in every
# pass kind, the box tests and the word pass, with a scripted classifier.
krel_add_fuzz(NAME fuzz_wordseg
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_wordseg.cpp
  LIBS engine_recog
  SECONDS 20)
