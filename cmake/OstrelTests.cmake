# Test registration: the test binaries' precompiled common headers, and ostrel_add_gtest,
# which registers a binary's GoogleTest cases with CTest. Included when BUILD_TESTING is on.

# The test binaries' common headers, precompiled once for all of them by a program of
# their own (an executable, so that the code model matches theirs).
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/test_headers.cpp" CONTENT "int main() { return 0; }\n")
add_executable(ostrel_test_headers "${CMAKE_BINARY_DIR}/test_headers.cpp")
target_link_libraries(ostrel_test_headers PRIVATE GTest::gtest nlohmann_json::nlohmann_json)
target_compile_options(ostrel_test_headers PRIVATE -O0)
target_precompile_headers(ostrel_test_headers PRIVATE <gtest/gtest.h> <nlohmann/json.hpp> <string> <vector>)

# The properties of every case of a group (the soak tests, or a LONG filter's cases) with the
# group's own, where a group's value of a property replaces the common one: a case has one
# list of LABELS, and the discovery of the cases cannot pass a list, so a group's label
# replaces the area's.
function(ostrel_group_properties out common group)
  set(keys "")
  set(rest "${group}")
  while(rest)
    list(POP_FRONT rest key value)
    list(APPEND keys "${key}")
  endwhile()
  set(merged "")
  while(common)
    list(POP_FRONT common key value)
    if(NOT key IN_LIST keys)
      list(APPEND merged "${key}" "${value}")
    endif()
  endwhile()
  list(APPEND merged ${group})
  set(${out} "${merged}" PARENT_SCOPE)
endfunction()

# A soak test waits out the programs' real clocks for ten seconds or more, and says so in its
# name: its suite's name ends in Soak (WatchdogSoak.OpensTheApp), or for a parameterized test
# the name of its instantiation does (Soak/InUse.TheAgentGets/stop_longer). No other name
# matches: the names of a test and of its parameter hold neither dot nor slash, so the only
# dot of a full name ends the suite's name.
set(OSTREL_SOAK_FILTER "*Soak.*:*Soak/*.*")
# What a soak case of a binary without SOAK properties costs: about its seconds.
set(OSTREL_SOAK_COST 25)

# The long cases of `make test`, one row each: binary, gtest filter, properties. A COST of
# about their seconds makes a parallel run start them first rather than wait for them at the
# end; PROCESSORS counts those that keep more than one processor busy. A label is no property
# here: only the name makes a soak test. The first row that names a case holds for it.
set(OSTREL_LONG_TESTS
  watchdog_e2e_tests "Faults/Fault.ShowsTheRightBehaviour/several_watchdogs" "COST 14"
  watchdog_e2e_tests "Faults/Fault.ShowsTheRightBehaviour/script_through_env" "COST 11"
  watchdog_e2e_tests "Faults/Fault.*" "COST 8"
  watchdog_e2e_tests "Outputs/Outlives.*" "COST 5"
  load_tests "McpLoad.*" "COST 27 PROCESSORS 2"
  load_tests "Load/AppFaults.*/slow" "COST 9"
  standalone_tests "*TypedReply*:*TildePath*" "COST 6"
  link_e2e_tests "TypedReply.EndsAtTheNextCheckOnceTheTranscriptMovedOn" "COST 5"
  link_e2e_tests "Table/InUse.*/stop_during_*" "COST 3"
  trace_e2e_tests "Outcomes/TraceLine.*/moved_on" "COST 5"
  agent_unit_tests "ExchangeLine.NoAppHoldsARequestPastItsWait" "COST 5")

# Registers the GoogleTest cases of a test binary with CTest:
#   ostrel_add_gtest(target [OPTIMISED] [SOAK "<property> <value>..."] [PROPERTIES ...])
# PROPERTIES apply to every case. The soak tests are registered apart with the label
# reliability, which `make test` leaves out, and the binary's SOAK properties (a COST of about
# their seconds, or OSTREL_SOAK_COST), so that `make reliability` starts the longest first.
# The cases that a row of OSTREL_LONG_TESTS names for the binary (and neither the soak tests
# nor an earlier row did) are registered apart with the row's properties as well.
#
# The tests' own code is compiled without optimisation and with the common headers
# precompiled: that is most of the build's time. What they test (the programs, their
# libraries, the stand-ins) keeps the build's optimisation, and so does the code of a test
# marked OPTIMISED, whose own work (a client sending a hundred thousand requests) is the
# bulk of its time.
function(ostrel_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OPTIMISED" "SOAK" "PROPERTIES")
  if(NOT arg_OPTIMISED)
    # (the precompiled headers are made without optimisation, and only serve code made so)
    target_compile_options(${target} PRIVATE -O0)
    target_precompile_headers(${target} REUSE_FROM ostrel_test_headers)
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ostrel_add_gtest(${target}): unexpected ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOAK)
    set(arg_SOAK "COST ${OSTREL_SOAK_COST}")
  endif()
  set(groups "${OSTREL_SOAK_FILTER}" "LABELS reliability ${arg_SOAK}")
  set(rows ${OSTREL_LONG_TESTS})
  while(rows)
    list(POP_FRONT rows binary filter properties)
    if(NOT binary STREQUAL target)
      continue()
    endif()
    if(NOT properties OR filter MATCHES "-")
      message(FATAL_ERROR "OSTREL_LONG_TESTS: ${target} wants a positive filter and its properties")
    endif()
    if(properties MATCHES "LABELS")
      message(FATAL_ERROR "OSTREL_LONG_TESTS: ${target} sets no label; a soak test ends its suite's name in Soak")
    endif()
    list(APPEND groups "${filter}" "${properties}")
  endwhile()
  set(earlier "")
  while(groups)
    list(POP_FRONT groups filter properties)
    separate_arguments(properties UNIX_COMMAND "${properties}")
    ostrel_group_properties(properties "${arg_PROPERTIES}" "${properties}")
    set(selected "${filter}")
    if(earlier)
      string(APPEND selected "-${earlier}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${selected}"
                         PROPERTIES ${properties})
    if(earlier)
      string(APPEND earlier ":")
    endif()
    string(APPEND earlier "${filter}")
  endwhile()
  set(common "")
  if(arg_PROPERTIES)
    set(common PROPERTIES ${arg_PROPERTIES})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "-${earlier}" ${common})
endfunction()
