ostrel_add_fuzzer(mcp_line
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/mcp_line
  LIBS ostrel_agent_core)
ostrel_add_fuzzer(reply_slashes
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/reply_slashes
  LIBS ostrel_agent_core)
