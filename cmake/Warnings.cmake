# Project-wide warning flags, applied through the `vor_warnings` interface target.
add_library(vor_warnings INTERFACE)
target_compile_options(vor_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(VOR_WERROR)
  target_compile_options(vor_warnings INTERFACE -Werror)
endif()
