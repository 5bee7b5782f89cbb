ostrel_add_fuzzer(app_answer
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/app_answer
  LIBS ostrel_agent_core)
