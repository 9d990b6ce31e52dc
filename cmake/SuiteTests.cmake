# Run by ctest (through a tree's include file, see tavix_tests): lists the
# suites of a gtest program and writes one CTest entry per suite, each running
# all of the suite's cases in one process. Arguments are passed as variables:
#   EXECUTABLE  the test program
#   EMULATOR    what runs it (a list; may be empty)
#   PREFIX      the entries' name prefix ("program.")
#   OUT         the file of add_test calls to write
#   WORKDIR     the entries' working folder
#   ENVIRONMENT the entries' environment (a list of NAME=value)
#   TIMEOUT     a case's time limit; a suite's is that times its number of
#               cases, at most half an hour: it only catches hangs.

function(tavix_write_suite_tests)
  execute_process(
    COMMAND ${EMULATOR} "${EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${WORKDIR}"
    TIMEOUT 120
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "listing the tests of ${EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
  endif()
  # Lines of a suite ("Suite." or "Instance/Suite.  # TypeParam = ...") and of
  # its cases ("  Case" or "  Case/0  # GetParam() = ...").
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(count_${suite} 0)
    elseif(line MATCHES "^  [^ ]" AND NOT suite STREQUAL "")
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endforeach()

  set(script "")
  foreach(suite IN LISTS suites)
    math(EXPR timeout "${TIMEOUT} * ${count_${suite}}")
    if(timeout GREATER 1800)
      set(timeout 1800)
    elseif(timeout LESS TIMEOUT)
      set(timeout ${TIMEOUT})
    endif()
    set(command)
    foreach(arg IN LISTS EMULATOR ITEMS "${EXECUTABLE}" "--gtest_filter=${suite}.*")
      string(APPEND command " [==[${arg}]==]")
    endforeach()
    string(APPEND script
      "add_test([==[${PREFIX}${suite}]==]${command})\n"
      "set_tests_properties([==[${PREFIX}${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
      " TIMEOUT ${timeout} ENVIRONMENT [==[${ENVIRONMENT}]==])\n")
  endforeach()
  file(WRITE "${OUT}" "${script}")
endfunction()

tavix_write_suite_tests()
