ostrel_add_fuzzer(mcp_line
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/mcp_line
  LIBS ostrel_agent_core)
