# krel_add_test(NAME <name> LABEL <label> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable; each test case becomes a CTest test carrying
# the folder's label, so `ctest -L core` runs one subsystem.
function(krel_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT KREL_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 300)
endfunction()

# krel_add_fuzz(NAME <name> SOURCES <files...> LIBS <targets...> [SECONDS n])
# A libFuzzer target and a bounded CTest run of it over its seed corpus
# (fuzz/corpus/<name>, written by the tests or committed). Every target is
# also listed in <build>/fuzz-targets.txt for scripts/fuzz. Inputs that run
# faster get more mutations (page targets try several times more inputs).
function(krel_add_fuzz)
  cmake_parse_arguments(F "" "NAME;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT KREL_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus/${F_NAME})
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${F_NAME})
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${F_NAME}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            $<TARGET_FILE:${F_NAME}> -max_total_time=${F_SECONDS} -timeout=10
            -rss_limit_mb=2048 -entropic_scale_per_exec_time=1 -print_final_stats=1
            ${corpus} ${seeds})
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 600)
  set_property(GLOBAL APPEND PROPERTY KREL_FUZZ_TARGETS
               "${F_NAME}\t$<TARGET_FILE:${F_NAME}>\t${seeds}\t${corpus}")
endfunction()

# One line a fuzz target: name, executable, seed corpus, working corpus
# (tab-separated), written once the whole project is configured so that
# targets added anywhere are listed.
function(krel_write_fuzz_list)
  get_property(targets GLOBAL PROPERTY KREL_FUZZ_TARGETS)
  list(SORT targets)
  list(JOIN targets "\n" lines)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.txt CONTENT "${lines}\n")
endfunction()
if(KREL_FUZZ)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL krel_write_fuzz_list)
endif()
