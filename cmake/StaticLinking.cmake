# SQLite for every target (`vor_sqlite`), and the static linking of the
# programs that are started over and over: zem on every Stop hook, the suite
# and the benchmark tools for each of their runs.
#
# VOR_STATIC (ON in the presets that ship zem) links them with -static: no
# dynamic loader, no shared objects to map and relocate at each start. It is
# an explicit choice because it changes the binary: a static program resolves
# no names through NSS, and memory checkers such as valgrind cannot replace its
# malloc. Configuring fails when it cannot be honoured. The linker's warning
# about dlopen comes from SQLite's extension loader, which nothing here calls.
option(VOR_STATIC "Link zem and the programs started per test fully statically" OFF)

add_library(vor_sqlite INTERFACE)
if(VOR_STATIC)
  if(VOR_SANITIZE OR VOR_TSAN)
    message(FATAL_ERROR "VOR_STATIC=ON cannot be combined with a sanitizer, "
                        "whose runtime needs dynamic linking; configure with -DVOR_STATIC=OFF")
  endif()
  find_library(VOR_SQLITE3_ARCHIVE NAMES libsqlite3.a)
  if(NOT VOR_SQLITE3_ARCHIVE)
    message(FATAL_ERROR "VOR_STATIC=ON needs SQLite's static archive libsqlite3.a "
                        "(Debian: libsqlite3-dev); configure with -DVOR_STATIC=OFF to link dynamically")
  endif()
  set(vor_static_libraries ${VOR_SQLITE3_ARCHIVE} m ${CMAKE_DL_LIBS} Threads::Threads)
  # Link a program as zem is linked, so that a missing static C or C++
  # runtime shows here and not at the end of the build.
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  set(CMAKE_REQUIRED_LIBRARIES ${vor_static_libraries})
  check_cxx_source_compiles([[
    #include <sqlite3.h>
    #include <string>
    int main(int argc, char**) {
      return static_cast<int>(std::to_string(argc).size()) + (sqlite3_libversion_number() > 0);
    }]] VOR_STATIC_LINK_WORKS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_LIBRARIES)
  if(NOT VOR_STATIC_LINK_WORKS)
    message(FATAL_ERROR "VOR_STATIC=ON: a program cannot be linked with -static against "
                        "${VOR_SQLITE3_ARCHIVE} (static C and C++ runtimes missing? see "
                        "CMakeFiles/CMakeError.log); configure with -DVOR_STATIC=OFF")
  endif()
  target_include_directories(vor_sqlite INTERFACE ${SQLite3_INCLUDE_DIRS})
  target_link_libraries(vor_sqlite INTERFACE ${vor_static_libraries})
else()
  target_link_libraries(vor_sqlite INTERFACE SQLite::SQLite3)
endif()

# Links `target` fully statically when VOR_STATIC is ON; every program that
# should start without the dynamic loader goes through here. --gc-sections
# drops what nothing calls from the archives: a silent hook-idle then touches
# fewer pages at start (37 page faults instead of 46).
function(vor_link_fully_static target)
  if(VOR_STATIC)
    target_link_options(${target} PRIVATE -static LINKER:--gc-sections)
  endif()
endfunction()
