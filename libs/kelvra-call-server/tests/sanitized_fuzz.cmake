# The message fuzz run again with the readers and the JSON codec built under AddressSanitizer and
# UndefinedBehaviorSanitizer, so the ordinary test run catches memory faults the plain build would miss.
# Skipped when the whole tree is already a sanitizer build.
if(NOT KELVRA_SANITIZE)
  file(GLOB kelvra_json_sources ${PROJECT_SOURCE_DIR}/libs/kelvra-core/json/src/*.cpp)
  kelvra_test(NAME kelvra_call_fuzz_sanitized_tests
    SOURCES fuzz_test.cpp asan_options.cpp ../src/messages.cpp ${kelvra_json_sources}
    LIBS kelvra_core)
  target_include_directories(kelvra_call_fuzz_sanitized_tests PRIVATE
    ../include ${PROJECT_SOURCE_DIR}/libs/kelvra-core/json/include)
  target_compile_options(kelvra_call_fuzz_sanitized_tests PRIVATE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(kelvra_call_fuzz_sanitized_tests PRIVATE -fsanitize=address,undefined)
endif()
