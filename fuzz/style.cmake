# fuzz_style: arbitrary bytes read as a style file, then what was read
# written again in the state form.
krel_add_fuzz(NAME fuzz_style
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_style.cpp
  LIBS engine_output engine_format
  SECONDS 20)
