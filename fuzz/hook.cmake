ostrel_add_fuzzer(hook_record
  SEEDS ${CMAKE_SOURCE_DIR}/tests/fixtures/hooks ${CMAKE_CURRENT_SOURCE_DIR}/seeds/hook_input
  LIBS ostrel_agent_core)
