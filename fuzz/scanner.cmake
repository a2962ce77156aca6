# A scanner acquisition in the server from a driver whose answers come
# from the input.
krel_add_fuzz(NAME fuzz_scanner
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_scanner.cpp
  LIBS krelsvc_core
  SECONDS 20)
