# Registers each test of version_changelog with ctest as a test of its own,
# named version_changelog::<name> and selected with --exact. The names come
# from the X(name) lines of test_groups.hpp, the list the registry is built from.

set(_suite_list_header ${CMAKE_CURRENT_SOURCE_DIR}/test_groups.hpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_suite_list_header})
# Read whole: each line ends in a backslash, which would escape a list separator.
file(READ ${_suite_list_header} _suite_list_text)
string(REGEX MATCHALL "\n  X\\([a-z0-9_]+\\)" _suite_list_entries "${_suite_list_text}")

set(VERSION_CHANGELOG_TEST_NAMES)
foreach(_entry IN LISTS _suite_list_entries)
  string(REGEX REPLACE "^\n  X\\(([a-z0-9_]+)\\)$" "\\1" _name "${_entry}")
  list(APPEND VERSION_CHANGELOG_TEST_NAMES ${_name})
endforeach()
if(NOT VERSION_CHANGELOG_TEST_NAMES)
  message(FATAL_ERROR "no test names found in ${_suite_list_header}")
endif()

# From the project root, so the block-reason test compares with the reference
# copy. The pass pattern also catches a name that selects nothing.
foreach(_name IN LISTS VERSION_CHANGELOG_TEST_NAMES)
  add_test(NAME version_changelog::${_name}
           COMMAND version_changelog --exact ${_name}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(version_changelog::${_name} PROPERTIES
    ENVIRONMENT "VOR_BIN_EXE_zem=$<TARGET_FILE:zem>"
    PASS_REGULAR_EXPRESSION "test result: ok\\. 1 passed"
    LABELS version_changelog)
endforeach()

# The whole binary at once on several threads, from a directory without the
# reference copy: the outcome must not depend on the thread count or the cwd.
add_test(NAME version_changelog_whole_suite_concurrent
         COMMAND version_changelog --test-threads 8
         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(version_changelog_whole_suite_concurrent PROPERTIES
  ENVIRONMENT "VOR_BIN_EXE_zem=$<TARGET_FILE:zem>"
  LABELS version_changelog)
