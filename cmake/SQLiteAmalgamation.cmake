# SQLite compiled from Debian's source tree, for builds that cannot use the
# system's library (the Windows cross build). `scripts/setup.sh windows` puts the
# tree of the sqlite3 the machine has in third_party/sqlite3-src; nothing is
# downloaded here. The build makes the amalgamation with the host's tools
# (configure, the host C compiler, tclsh, make) in the build tree, then
# compiles it with the target's compiler into the static library
# `vor_sqlite_amalgamation`.
set(VOR_SQLITE_SOURCE_DIR ${PROJECT_SOURCE_DIR}/third_party/sqlite3-src
    CACHE PATH "Debian's sqlite3 source tree (scripts/setup.sh windows fetches it)")
if(NOT EXISTS ${VOR_SQLITE_SOURCE_DIR}/configure)
  message(FATAL_ERROR
    "No SQLite source tree in ${VOR_SQLITE_SOURCE_DIR}: run scripts/setup.sh windows")
endif()

# In a cross build these are found on the host (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM).
find_program(VOR_HOST_CC NAMES cc gcc REQUIRED)
find_program(VOR_MAKE NAMES make gmake REQUIRED)
find_program(VOR_TCLSH NAMES tclsh tclsh8.6 REQUIRED)

set(vor_sqlite_dir ${CMAKE_BINARY_DIR}/sqlite-amalgamation)
file(MAKE_DIRECTORY ${vor_sqlite_dir})
# The host's variables are cleared: configure and make build host tools
# (lemon, mkkeywordhash) that run during the build, never target code.
add_custom_command(
  OUTPUT ${vor_sqlite_dir}/sqlite3.c ${vor_sqlite_dir}/sqlite3.h
  COMMAND ${CMAKE_COMMAND} -E env --unset=CFLAGS --unset=CPPFLAGS --unset=LDFLAGS
          CC=${VOR_HOST_CC} TCLSH_CMD=${VOR_TCLSH}
          ${VOR_SQLITE_SOURCE_DIR}/configure --quiet --disable-tcl --disable-readline
  COMMAND ${VOR_MAKE} --silent sqlite3.c
  WORKING_DIRECTORY ${vor_sqlite_dir}
  DEPENDS ${VOR_SQLITE_SOURCE_DIR}/configure ${VOR_SQLITE_SOURCE_DIR}/manifest
  COMMENT "Making the SQLite amalgamation from ${VOR_SQLITE_SOURCE_DIR}"
  VERBATIM)

add_library(vor_sqlite_amalgamation STATIC
  ${vor_sqlite_dir}/sqlite3.c ${vor_sqlite_dir}/sqlite3.h)
target_include_directories(vor_sqlite_amalgamation SYSTEM PUBLIC ${vor_sqlite_dir})
# The settings of Debian's libsqlite3 that a program can observe, so the
# library behaves as the Linux build's. The extension loader is left out:
# nothing here loads extensions.
target_compile_definitions(vor_sqlite_amalgamation PRIVATE
  SQLITE_THREADSAFE=1
  SQLITE_ENABLE_MATH_FUNCTIONS
  SQLITE_SECURE_DELETE
  SQLITE_USE_URI=1
  SQLITE_LIKE_DOESNT_MATCH_BLOBS
  SQLITE_MAX_SCHEMA_RETRY=25
  SQLITE_MAX_VARIABLE_NUMBER=250000
  SQLITE_OMIT_LOAD_EXTENSION)
# zem hands SQLite \\?\ names, which may pass 260 characters; the Windows
# file layer refuses names of more than 4 bytes per character allowed (by
# default 260). 1024 keeps those bytes within the default page, which the
# pager assumes a name read back from a journal fits in.
target_compile_definitions(vor_sqlite_amalgamation PRIVATE SQLITE_WIN32_MAX_PATH_CHARS=1024)
target_link_libraries(vor_sqlite_amalgamation PUBLIC Threads::Threads)
