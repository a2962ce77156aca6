# fuzz_collect: small arbitrary pages, resolutions and region boxes through
# object collection, the span count checked.
krel_add_fuzz(NAME fuzz_collect
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_collect.cpp
  LIBS engine_recog
  SECONDS 20)
