# Remote procedure records: every procedure's argument and result filter
# decoding arbitrary bytes over a host-order memory stream.
krel_add_fuzz(NAME fuzz_protocol
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_protocol.cpp
  LIBS protocol
  SECONDS 20)
if(TARGET fuzz_protocol)
  target_include_directories(fuzz_protocol PRIVATE ${PROJECT_SOURCE_DIR}/protocol/tests)
endif()
