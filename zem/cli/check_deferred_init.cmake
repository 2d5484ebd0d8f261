# Run after zem is linked with deferred_init.ld: fails the build when the
# table of deferred constructors came out empty (the script's file pattern no
# longer matches). zem would still work, but every Stop hook would again pay
# for CLI11's constructors.
#   cmake -DREADELF=... -DZEM=... -P check_deferred_init.cmake
execute_process(COMMAND "${READELF}" -SW "${ZEM}" OUTPUT_VARIABLE sections RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf could not read ${ZEM}")
endif()
if(NOT sections MATCHES "zem_deferred_init +INIT_ARRAY +[0-9a-f]+ +[0-9a-f]+ +([0-9a-f]+)")
  message(FATAL_ERROR "${ZEM} has no zem_deferred_init section")
endif()
if(CMAKE_MATCH_1 MATCHES "^0+$")
  message(FATAL_ERROR "${ZEM}: no constructor was deferred; does deferred_init.ld still name command_line.cpp.o?")
endif()
