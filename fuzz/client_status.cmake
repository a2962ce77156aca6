# The client's status loop over arbitrary status blocks and replies, with
# tokens of every kind bound.
krel_add_fuzz(NAME fuzz_client_status
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_client_status.cpp
  LIBS krelapi_obj
  SECONDS 20)
