# fuzz_tagged: tagged document text, page after page, through the
# tokenizer and the record interpreter into the document tree.
krel_add_fuzz(NAME fuzz_tagged
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_tagged.cpp
  LIBS engine_format engine_output
  SECONDS 20)
