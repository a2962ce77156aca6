# The other image files the client library reads: PCX and DCX pages,
# BMP pages, tagged-text page scans.
foreach(name pcx bmp kpag)
  krel_add_fuzz(NAME fuzz_${name}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_${name}.cpp
    LIBS krelimg_obj krelapi_obj
    SECONDS 15)
  if(TARGET fuzz_${name})
    target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/client/imagefmt/tests)
  endif()
endforeach()
