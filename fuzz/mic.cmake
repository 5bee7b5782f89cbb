ostrel_add_fuzzer(mic_properties
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/mic_properties
  LIBS ostrel_mic_core ostrel_coreaudio_clock)
