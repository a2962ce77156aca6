# fuzz_lines: small arbitrary pages through collection, cluster building,
# the scheduler, line placement and the line driver, with scripted steps
# and estimates.
krel_add_fuzz(NAME fuzz_lines
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_lines.cpp
  LIBS engine_recog
  SECONDS 20)
