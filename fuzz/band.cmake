# fuzz_band: page rows of any content, size, resolution and delivery in
# pieces through the banded cleanup and the band driver.
krel_add_fuzz(NAME fuzz_band
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/band_fuzz.cpp
  LIBS engine_page
  SECONDS 20)
