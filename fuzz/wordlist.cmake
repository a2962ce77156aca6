# fuzz_wordlist: word lists in arbitrary blocks through the server's
# lexicon loader, and arbitrary value items through the tag/value map.
krel_add_fuzz(NAME fuzz_wordlist
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wordlist_fuzz.cpp
  LIBS krelsvc_core langpack_writer)
