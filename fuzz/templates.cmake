# fuzz_templates: arbitrary template descriptions through the training
# input check, matching and learning.
krel_add_fuzz(NAME fuzz_templates
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_templates.cpp
  LIBS engine_recog
  SECONDS 20)
