# TIFF files the client library reads: directory walks, strip arrays,
# sub-pictures and their writer, the last link.
krel_add_fuzz(NAME fuzz_tiff
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_tiff.cpp
  LIBS krelimg_obj krelapi_obj
  SECONDS 20)
if(TARGET fuzz_tiff)
  target_include_directories(fuzz_tiff PRIVATE ${PROJECT_SOURCE_DIR}/client/imagefmt/tests)
endif()

# The TIFF image source's pages and sub-picture calls over a token.
krel_add_fuzz(NAME fuzz_tiff_source
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_tiff_source.cpp
  LIBS krelimg_obj krelapi_obj
  SECONDS 20)
if(TARGET fuzz_tiff_source)
  target_include_directories(fuzz_tiff_source PRIVATE ${PROJECT_SOURCE_DIR}/client/imagefmt/tests)
endif()

# Region output written as TIFF pages, against a scripted server.
krel_add_fuzz(NAME fuzz_region_tiff
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_region_tiff.cpp
  LIBS krelimg_obj krelapi_obj
  SECONDS 20)
if(TARGET fuzz_region_tiff)
  target_include_directories(fuzz_region_tiff PRIVATE ${PROJECT_SOURCE_DIR}/client/imagefmt/tests)
endif()
