# libFuzzer builds (VOR_FUZZ, clang only). Coverage feedback must reach into the
# code under test, not just the fuzz targets: each library a target exercises
# asks for it where the library is defined, with vor_fuzz_coverage().
if(VOR_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VOR_FUZZ needs clang (libFuzzer): set CMAKE_CXX_COMPILER=clang++")
endif()

function(vor_fuzz_coverage target)
  if(VOR_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()
