# Engine base services: byte buffers staging host data, and the value,
# status and memory option tables the host fills through item arrays.
krel_add_fuzz(NAME fuzz_core_bytebuf
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_core_bytebuf.cpp
  LIBS engine_core
  SECONDS 20)
krel_add_fuzz(NAME fuzz_core_values
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_core_values.cpp
  LIBS engine_core
  SECONDS 20)
