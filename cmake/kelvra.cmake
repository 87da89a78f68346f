# kelvra_test(NAME name SOURCES ... LIBS ... [LABELS ...] [SERIAL])
# One GoogleTest program; each test case becomes a ctest entry run in a fresh HOME (see libs/kelvra-testing).
# SERIAL: its cases run with no other test beside them (real-time runs that measure timing).
function(kelvra_test)
  if(NOT KELVRA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  # Marks it as test code for the layering check.
  set_target_properties(${T_NAME} PROPERTIES KELVRA_TEST ON)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} kelvra_test_main GTest::gtest GTest::gmock)
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${serial} LABELS "${T_LABELS}")
endfunction()

# kelvra_add_folders(parent name...): adds each parent/name, which must exist.
function(kelvra_add_folders parent)
  foreach(name IN LISTS ARGN)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${parent}/${name}/CMakeLists.txt)
      message(FATAL_ERROR "${parent}/${name} is part of the build but ${parent}/${name}/CMakeLists.txt is missing")
    endif()
    add_subdirectory(${PROJECT_SOURCE_DIR}/${parent}/${name})
  endforeach()
endfunction()

# kelvra_check_listed(parent name...): every folder under parent with a CMakeLists.txt is one of the names,
# so a new one is not left out of the build unnoticed.
function(kelvra_check_listed parent)
  file(GLOB present RELATIVE ${PROJECT_SOURCE_DIR}/${parent} ${PROJECT_SOURCE_DIR}/${parent}/*/CMakeLists.txt)
  foreach(file IN LISTS present)
    get_filename_component(name ${file} DIRECTORY)
    if(NOT name IN_LIST ARGN)
      message(FATAL_ERROR "${parent}/${name} has a CMakeLists.txt but is not listed in the top CMakeLists.txt")
    endif()
  endforeach()
endfunction()
