# vor_discover_tests(<target> [PREFIX <text> | NO_PREFIX] [LABELS <label>...]
#                    [ENVIRONMENT <NAME=VALUE>...] [WORKING_DIRECTORY <dir>]
#                    [TIMEOUT <seconds>] [WHOLE_BINARY_TOO])
#
# Registers each test of a harness binary with ctest as a test of its own,
# named <PREFIX><test name> (PREFIX defaults to "<target>::", NO_PREFIX for
# binaries whose test names already say where they belong) and run with
# --exact. As gtest_discover_tests does, the names come from the built binary
# itself: after each link, `<binary> --list --format json` is read (through
# the target's CROSSCOMPILING_EMULATOR in a cross build) and the ctest lines
# are written to a file that ctest includes. A test marked ignored is
# registered disabled. The pass pattern also catches a name that selects
# nothing. ENVIRONMENT entries may hold generator expressions.
#
# WHOLE_BINARY_TOO adds <PREFIX>whole_binary_concurrent, the whole binary on
# eight threads in one process: the outcome must not depend on how the tests
# share a process, and ThreadSanitizer sees them side by side.

set(VOR_DISCOVER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/discover_harness_tests.cmake)

function(vor_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_PREFIX;WHOLE_BINARY_TOO" "PREFIX;WORKING_DIRECTORY;TIMEOUT"
                        "LABELS;ENVIRONMENT")
  if(arg_NO_PREFIX)
    set(arg_PREFIX "")
  elseif(NOT DEFINED arg_PREFIX)
    set(arg_PREFIX "${target}::")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()

  # A cross-built binary runs through the target's emulator, both for the
  # listing and for each test, as gtest_discover_tests does.
  set(executor "")
  if(CMAKE_CROSSCOMPILING)
    set(executor "$<TARGET_PROPERTY:${target},CROSSCOMPILING_EMULATOR>")
  endif()

  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  # The discovery step's inputs, written with generator expressions evaluated,
  # so that no list has to survive a command line.
  set(config
"set(TEST_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])
set(TEST_EXECUTOR [==[${executor}]==])
set(TEST_PREFIX [==[${arg_PREFIX}]==])
set(TEST_LABELS [==[${arg_LABELS}]==])
set(TEST_ENVIRONMENT [==[${arg_ENVIRONMENT}]==])
set(TEST_WORKING_DIRECTORY [==[${arg_WORKING_DIRECTORY}]==])
set(TEST_TIMEOUT [==[${arg_TIMEOUT}]==])
set(CTEST_FILE [==[${base}_tests.cmake]==])
")
  file(GENERATE OUTPUT ${base}_discovery.cmake CONTENT "${config}")
  # The hash on the command line makes ninja relink, and so list again, when
  # the settings change.
  string(MD5 config_hash "${config}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D CONFIG=${base}_discovery.cmake -D SETTINGS=${config_hash}
            -P ${VOR_DISCOVER_SCRIPT}
    BYPRODUCTS ${base}_tests.cmake
    COMMENT "Listing the tests of ${target}"
    VERBATIM)
  # Before the first build there is nothing to include; ctest then reports
  # the binary as not built instead of silently running nothing.
  file(WRITE ${base}_include.cmake
"if(EXISTS [==[${base}_tests.cmake]==])
  include([==[${base}_tests.cmake]==])
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)

  if(arg_WHOLE_BINARY_TOO)
    add_test(NAME ${arg_PREFIX}whole_binary_concurrent
             COMMAND ${target} --test-threads 8
             WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
    set_tests_properties(${arg_PREFIX}whole_binary_concurrent PROPERTIES
      ENVIRONMENT "${arg_ENVIRONMENT}"
      LABELS "${arg_LABELS}")
    if(arg_TIMEOUT)
      set_tests_properties(${arg_PREFIX}whole_binary_concurrent PROPERTIES TIMEOUT ${arg_TIMEOUT})
    endif()
  endif()
endfunction()

# vor_write_bin_exe_env()
#
# Writes <build>/vor_bin_exe.env, one VOR_BIN_EXE_<target>=<path> line per
# executable of the build, so that a test binary run on its own (scripts/dev
# test TARGET) finds its helper programs as under ctest, also where the system
# cannot name the running executable. Called once, at the end of the root
# CMakeLists.txt.
function(vor_write_bin_exe_env)
  set(lines "")
  vor_build_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      string(APPEND lines "VOR_BIN_EXE_${target}=$<TARGET_FILE:${target}>\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/vor_bin_exe.env CONTENT "${lines}")
endfunction()
