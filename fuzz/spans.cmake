# fuzz_spans: arbitrary blocks (kind, sizes, origins, run bytes, tiny
# pools) through the span sources and the fragment builder.
krel_add_fuzz(NAME fuzz_spans
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_spans.cpp
  LIBS engine_recog
  SECONDS 20)
