# What the Linux build takes from the system, for the Windows cross build.
#
# vor_sqlite: SQLite compiled from Debian's source (SQLiteAmalgamation.cmake).
# nlohmann_json::nlohmann_json: Debian's header-only library, its headers
# copied out of the host's /usr/include, so that no other host header can
# reach the target's compiler.
# vor_link_fully_static: a no-op, as the toolchain file links every program
# statically already.

add_library(vor_sqlite INTERFACE)
target_link_libraries(vor_sqlite INTERFACE vor_sqlite_amalgamation)

find_path(VOR_NLOHMANN_JSON_HOST_INCLUDE nlohmann/json.hpp
  PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(vor_json_include ${CMAKE_BINARY_DIR}/host-headers)
file(COPY ${VOR_NLOHMANN_JSON_HOST_INCLUDE}/nlohmann DESTINATION ${vor_json_include})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${vor_json_include})

function(vor_link_fully_static target)
endfunction()
