# fuzz_decode: the page data decoders (CCITT, raw, PackBits, PCX-style runs)
# with arbitrary bytes, widths, kinds and block sizes.
krel_add_fuzz(NAME fuzz_decode
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/decode_fuzz.cpp
  LIBS engine_page
  SECONDS 30)
