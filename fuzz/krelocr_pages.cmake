# krelocr's own walk of a TIFF file's directory chain (its page count).
krel_add_fuzz(NAME fuzz_krelocr_pages
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_krelocr_pages.cpp ${PROJECT_SOURCE_DIR}/client/krelocr_pages.cpp
  SECONDS 10)
if(TARGET fuzz_krelocr_pages)
  target_include_directories(fuzz_krelocr_pages PRIVATE ${PROJECT_SOURCE_DIR}/client)
endif()
