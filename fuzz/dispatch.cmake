# Requests the server decodes: the dispatcher over arbitrary request blocks.
krel_add_fuzz(NAME fuzz_dispatch
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_dispatch.cpp
  LIBS krelsvc_core
  SECONDS 20)
