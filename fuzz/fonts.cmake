# fuzz_fonts: arbitrary character images through the font measurements,
# the font-class step and the finish.
krel_add_fuzz(NAME fuzz_fonts
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_fonts.cpp
  LIBS engine_recog
  SECONDS 20)
