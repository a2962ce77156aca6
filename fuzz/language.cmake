# fuzz_language: language packs loaded and removed from arbitrary bytes;
# seeds are packs of the pack writer.
krel_add_fuzz(NAME fuzz_language
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_language.cpp
  LIBS engine_recog
  SECONDS 20)
