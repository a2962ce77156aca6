# The simulated scanner driver's configuration and page readers, and a
# scan into guarded buffers.
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
krel_add_fuzz(NAME fuzz_simscan
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_simscan.cpp
          ${PROJECT_SOURCE_DIR}/server/simscan/simscan.cpp
  LIBS PkgConfig::TIFF
  SECONDS 20)
if(KREL_FUZZ)
  target_include_directories(fuzz_simscan PRIVATE ${PROJECT_SOURCE_DIR}/server
                             ${PROJECT_SOURCE_DIR}/engine/api/include)
endif()
