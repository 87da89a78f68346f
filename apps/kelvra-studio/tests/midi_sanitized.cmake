# The MIDI tests again with the MIDI sources built under AddressSanitizer with UndefinedBehaviorSanitizer,
# and under ThreadSanitizer: the library's callback threads meet the parser, the sender and the handle
# being dropped. Skipped when the whole tree is already a sanitizer build.
if(KELVRA_TESTS AND NOT KELVRA_SANITIZE)
  pkg_check_modules(KELVRA_STUDIO_MIDI_SAN REQUIRED IMPORTED_TARGET rtmidi alsa jack)

  function(kelvra_studio_midi_sanitized suffix sanitizers)
    set(target kelvra_studio_midi_${suffix}_tests)
    kelvra_test(NAME ${target}
      SOURCES ${kelvra_studio_midi_test_sources} ${ARGN}
              ${PROJECT_SOURCE_DIR}/apps/kelvra-studio/src/midi/parser.cpp
              ${PROJECT_SOURCE_DIR}/apps/kelvra-studio/src/midi/input.cpp
      LIBS kelvra_core kelvra_ui_tree PkgConfig::KELVRA_STUDIO_MIDI_SAN
      TIMEOUT 60)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/apps/kelvra-studio/src)
    target_compile_options(${target} PRIVATE
      -fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${sanitizers})
  endfunction()

  kelvra_studio_midi_sanitized(asan address,undefined)
  kelvra_studio_midi_sanitized(tsan thread midi_tsan_options.cpp)
endif()
