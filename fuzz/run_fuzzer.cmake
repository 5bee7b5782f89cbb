# Runs one fuzz target for SECONDS from a fresh corpus seeded with the files of SEEDS.
if(DEFINED ENV{OSTREL_FUZZ_SECONDS})
  set(SECONDS $ENV{OSTREL_FUZZ_SECONDS})
endif()
file(REMOVE_RECURSE "${CORPUS}")
file(MAKE_DIRECTORY "${CORPUS}")
foreach(dir ${SEEDS})
  file(GLOB_RECURSE seeds "${dir}/*")
  foreach(seed ${seeds})
    string(MD5 digest "${seed}")
    configure_file("${seed}" "${CORPUS}/seed-${digest}" COPYONLY)
  endforeach()
endforeach()
execute_process(COMMAND "${FUZZER}" -max_total_time=${SECONDS} -rss_limit_mb=2048 -timeout=20
                        -print_final_stats=1 "${CORPUS}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "fuzzer failed: ${result}")
endif()
