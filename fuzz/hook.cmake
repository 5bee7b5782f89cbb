ostrel_add_fuzzer(hook_record
  SEEDS ${CMAKE_SOURCE_DIR}/tests/fixtures/hooks
  LIBS ostrel_agent_core)
