# kelvra_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest program; each test case becomes a ctest entry run in a fresh HOME (see libs/kelvra-testing).
function(kelvra_test)
  if(NOT KELVRA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  # Marks it as test code for the layering check.
  set_target_properties(${T_NAME} PROPERTIES KELVRA_TEST ON)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} kelvra_test_main GTest::gtest GTest::gmock)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
