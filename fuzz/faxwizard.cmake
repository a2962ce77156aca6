# Send-fax wizard: settings and phonebook text, script lines, and whole
# wizard runs driven by arbitrary scripts.
krel_add_fuzz(NAME fuzz_faxwizard
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_faxwizard.cpp
  LIBS sendpilot_core
  SECONDS 20)
