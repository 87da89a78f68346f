# The MIDI port tests again with the MIDI sources built under AddressSanitizer with
# UndefinedBehaviorSanitizer, and under ThreadSanitizer: the library's callback threads meet the
# parser, the sender and the handle being dropped. Skipped when the whole tree is already a sanitizer
# build.
if(KELVRA_TESTS AND NOT KELVRA_SANITIZE)
  function(kelvra_studio_midi_sanitized suffix sanitizers)
    set(target kelvra_studio_midi_ports_${suffix}_tests)
    add_executable(${target} ${kelvra_studio_midi_ports_sources} midi_parser_test.cpp ${ARGN}
                   ${PROJECT_SOURCE_DIR}/apps/kelvra-studio/src/midi/parser.cpp
                   ${PROJECT_SOURCE_DIR}/apps/kelvra-studio/src/midi/input.cpp)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/apps/kelvra-studio/src)
    target_link_libraries(${target} PRIVATE kelvra_core kelvra_ui_tree kelvra_testing_jack
                          PkgConfig::rtmidi PkgConfig::alsa PkgConfig::jack
                          kelvra_test_main GTest::gtest GTest::gmock)
    target_compile_options(${target} PRIVATE
      -fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${sanitizers})
    kelvra_studio_midi_ports(${target})
  endfunction()

  kelvra_studio_midi_sanitized(asan address,undefined)
  kelvra_studio_midi_sanitized(tsan thread midi_tsan_options.cpp)
endif()
