# Everything the build takes from outside the project, in one place. Nothing
# is downloaded: each comes from the system's packages (scripts/setup.sh).
#
#   Threads::Threads
#   vor_sqlite                    SQLite: the system's shared library; its
#                                 static archive with VOR_STATIC; compiled from
#                                 Debian's source tree with VOR_SQLITE_FROM_SOURCE
#                                 (the Windows cross build, SQLiteAmalgamation.cmake)
#   nlohmann_json::nlohmann_json  the header-only JSON library
#   benchmark::benchmark_main     Google Benchmark, for bench/ (VOR_BENCHMARKS)

find_package(Threads REQUIRED)

add_library(vor_sqlite INTERFACE)
if(VOR_SQLITE_FROM_SOURCE)
  include(${CMAKE_CURRENT_LIST_DIR}/SQLiteAmalgamation.cmake)
  target_link_libraries(vor_sqlite INTERFACE vor_sqlite_amalgamation)
elseif(VOR_STATIC)
  # A static program links SQLite's archive and what it needs; the linker's
  # warning about dlopen comes from SQLite's extension loader, which nothing
  # here calls.
  find_package(SQLite3 REQUIRED)
  find_library(VOR_SQLITE3_ARCHIVE NAMES libsqlite3.a)
  if(NOT VOR_SQLITE3_ARCHIVE)
    message(FATAL_ERROR "VOR_STATIC=ON needs SQLite's static archive libsqlite3.a "
                        "(Debian: libsqlite3-dev); configure with -DVOR_STATIC=OFF to link dynamically")
  endif()
  set(vor_static_libraries ${VOR_SQLITE3_ARCHIVE} m ${CMAKE_DL_LIBS} Threads::Threads)
  vor_check_static_link("${vor_static_libraries}")
  target_include_directories(vor_sqlite INTERFACE ${SQLite3_INCLUDE_DIRS})
  target_link_libraries(vor_sqlite INTERFACE ${vor_static_libraries})
else()
  find_package(SQLite3 REQUIRED)
  target_link_libraries(vor_sqlite INTERFACE SQLite::SQLite3)
endif()

if(WIN32)
  # Debian's package has no MinGW build: its headers are copied out of the
  # host's /usr/include, so that no other host header can reach the target's
  # compiler.
  find_path(VOR_NLOHMANN_JSON_HOST_INCLUDE nlohmann/json.hpp
    PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(vor_json_include ${CMAKE_BINARY_DIR}/host-headers)
  file(COPY ${VOR_NLOHMANN_JSON_HOST_INCLUDE}/nlohmann DESTINATION ${vor_json_include})
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${vor_json_include})
else()
  find_package(nlohmann_json 3.10 REQUIRED)
endif()

if(VOR_BENCHMARKS AND NOT WIN32)
  find_package(benchmark REQUIRED)
endif()
