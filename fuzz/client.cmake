# Replies the client library decodes: the block stream and the call
# wrappers' copying into caller buffers.
krel_add_fuzz(NAME fuzz_client
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_client.cpp
  LIBS krelapi_obj
  SECONDS 20)
if(TARGET fuzz_client)
  target_include_directories(fuzz_client PRIVATE ${PROJECT_SOURCE_DIR}/client/tests)
endif()
