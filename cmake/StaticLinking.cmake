# The static linking of the programs that are started over and over: zem on
# every Stop hook, the suite and the benchmark tools for each of their runs.
#
# VOR_STATIC (ON in the presets that ship zem) links them with -static: no
# dynamic loader, no shared objects to map and relocate at each start. It is
# an explicit choice because it changes the binary: a static program resolves
# no names through NSS, and memory checkers such as valgrind cannot replace its
# malloc. Configuring fails when it cannot be honoured. The Windows build
# links every program statically already (its toolchain file), so there the
# option changes nothing.
if(VOR_STATIC AND (VOR_SANITIZE OR VOR_TSAN))
  message(FATAL_ERROR "VOR_STATIC=ON cannot be combined with a sanitizer, "
                      "whose runtime needs dynamic linking; configure with -DVOR_STATIC=OFF")
endif()

# Links a program as zem is linked, against `libraries`, so that a missing
# static C or C++ runtime shows when configuring and not at the end of the build.
function(vor_check_static_link libraries)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  set(CMAKE_REQUIRED_LIBRARIES ${libraries})
  check_cxx_source_compiles([[
    #include <sqlite3.h>
    #include <string>
    int main(int argc, char**) {
      return static_cast<int>(std::to_string(argc).size()) + (sqlite3_libversion_number() > 0);
    }]] VOR_STATIC_LINK_WORKS)
  if(NOT VOR_STATIC_LINK_WORKS)
    message(FATAL_ERROR "VOR_STATIC=ON: a program cannot be linked with -static against "
                        "${libraries} (static C and C++ runtimes missing? see "
                        "CMakeFiles/CMakeError.log); configure with -DVOR_STATIC=OFF")
  endif()
endfunction()

# Links `target` fully statically when VOR_STATIC is ON; every program that
# should start without the dynamic loader goes through here. --gc-sections
# drops what nothing calls from the archives: a silent hook-idle then touches
# fewer pages at start (37 page faults instead of 46).
function(vor_link_fully_static target)
  if(VOR_STATIC AND NOT WIN32)
    target_link_options(${target} PRIVATE -static LINKER:--gc-sections)
  endif()
endfunction()
