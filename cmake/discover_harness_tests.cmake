# Run after a harness binary is linked (see HarnessTests.cmake): reads its
# `--list --format json` and writes one ctest test per listed test.
# CONFIG names the file that sets TEST_EXECUTABLE, TEST_EXECUTOR (the emulator
# that runs it in a cross build, else empty), TEST_PREFIX, TEST_LABELS,
# TEST_ENVIRONMENT, TEST_WORKING_DIRECTORY, TEST_TIMEOUT and CTEST_FILE.

include(${CONFIG})

execute_process(
  COMMAND ${TEST_EXECUTOR} ${TEST_EXECUTABLE} --list --format json
  WORKING_DIRECTORY ${TEST_WORKING_DIRECTORY}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --list --format json failed (${result}):\n${errors}")
endif()

# Bracket arguments keep every character of a name or value as it is.
set(properties "PASS_REGULAR_EXPRESSION [==[test result: ok\\. 1 passed]==]")
string(APPEND properties " WORKING_DIRECTORY [==[${TEST_WORKING_DIRECTORY}]==]")
if(TEST_ENVIRONMENT)
  string(APPEND properties " ENVIRONMENT [==[${TEST_ENVIRONMENT}]==]")
endif()
if(TEST_LABELS)
  string(APPEND properties " LABELS [==[${TEST_LABELS}]==]")
endif()
if(TEST_TIMEOUT)
  string(APPEND properties " TIMEOUT ${TEST_TIMEOUT}")
endif()

set(command "")
foreach(part IN LISTS TEST_EXECUTOR ITEMS "${TEST_EXECUTABLE}")
  string(APPEND command "[==[${part}]==] ")
endforeach()

# One JSON object per line. The lines are walked by position rather than
# turned into a CMake list, which would split them at semicolons.
set(script "")
set(count 0)
string(LENGTH "${listing}" remaining)
while(remaining GREATER 0)
  string(FIND "${listing}" "\n" end)
  if(end EQUAL -1)
    set(line "${listing}")
    set(listing "")
  else()
    string(SUBSTRING "${listing}" 0 ${end} line)
    math(EXPR next "${end} + 1")
    string(SUBSTRING "${listing}" ${next} -1 listing)
  endif()
  string(LENGTH "${listing}" remaining)

  string(JSON event ERROR_VARIABLE not_an_event GET "${line}" event)
  if(not_an_event OR NOT event STREQUAL "discovered")
    continue()
  endif()
  string(JSON name GET "${line}" name)
  string(JSON ignored GET "${line}" ignore)
  set(ctest_name "${TEST_PREFIX}${name}")
  string(APPEND script
    "add_test([==[${ctest_name}]==] ${command}--exact [==[${name}]==])\n"
    "set_tests_properties([==[${ctest_name}]==] PROPERTIES ${properties})\n")
  if(ignored)
    string(APPEND script "set_tests_properties([==[${ctest_name}]==] PROPERTIES DISABLED TRUE)\n")
  endif()
  math(EXPR count "${count} + 1")
endwhile()

if(count EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --list --format json listed no tests")
endif()
file(WRITE ${CTEST_FILE} "${script}")
