# Writes one CTest test per GoogleTest suite of a test binary: the binary is
# asked for its tests and every suite becomes "<binary>:<suite>", run with a
# filter for that suite. A suite's tests share one process, so a binary of a
# few hundred tests starts a few dozen processes instead of hundreds.
#
# Inputs: TEST_EXECUTABLE, TEST_NAME, CTEST_FILE, TEST_WORKING_DIR, LABEL,
#         TEST_ENVIRONMENT (may be empty), LONG_SUITES ("binary:suite=seconds"
#         items, comma-separated: their COST, so a parallel run starts them
#         first), NO_SHADER_CACHE (comma-separated "binary:suite" items run
#         with the software GL's on-disk shader cache off).
# A suite whose name ends in "Serial" (one that takes a fixed port, say)
# runs alone: RUN_SERIAL.
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${output}\n${errors}")
endif()

string(REPLACE "\n" ";" lines "${output}")
string(REPLACE "," ";" long_suites "${LONG_SUITES}")
string(REPLACE "," ";" no_shader_cache "${NO_SHADER_CACHE}")
set(script "")
set(pending "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column ("Suite." or "Prefix/Suite/0.  #
  # TypeParam = ..."); test lines are indented. A suite is registered at its
  # first test that is not disabled: a suite of disabled tests alone (one a
  # test runs itself, in a namespace of its own, say) gets no entry.
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(pending "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  " AND NOT line MATCHES "^  DISABLED_" AND NOT pending STREQUAL "")
    set(suite "${pending}")
    set(pending "")
    set(name "${TEST_NAME}:${suite}")
    string(APPEND script
      "add_test([=[${name}]=] [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${name}]=] PROPERTIES LABELS [=[${LABEL}]=]"
      " WORKING_DIRECTORY [=[${TEST_WORKING_DIR}]=]")
    set(environment "${TEST_ENVIRONMENT}")
    list(FIND no_shader_cache "${name}" at)
    if(NOT at EQUAL -1)
      list(APPEND environment "MESA_SHADER_CACHE_DISABLE=true")
    endif()
    if(environment)
      string(APPEND script " ENVIRONMENT [=[${environment}]=]")
    endif()
    if(suite MATCHES "Serial$")
      string(APPEND script " RUN_SERIAL TRUE")
    endif()
    foreach(item IN LISTS long_suites)
      if(item MATCHES "^(.*)=([0-9.]+)$" AND CMAKE_MATCH_1 STREQUAL name)
        string(APPEND script " COST ${CMAKE_MATCH_2}")
      endif()
    endforeach()
    string(APPEND script ")\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
