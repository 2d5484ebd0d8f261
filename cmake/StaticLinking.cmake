# SQLite for every target (`vor_sqlite`), and fully static linking for the
# programs that are started over and over: zem on every Stop hook, the suite
# for each of its runs. Where the SQLite archive is available and no sanitizer
# is on, VOR_FULLY_STATIC is ON, `vor_sqlite` is the archive and
# vor_link_fully_static() links a program with -static: no dynamic loader, no
# shared objects to map and relocate. Sanitizer builds need the dynamic
# runtime and keep shared linking. The linker's warning about dlopen comes
# from SQLite's extension loader, which nothing here calls.
find_library(VOR_SQLITE3_ARCHIVE NAMES libsqlite3.a)
add_library(vor_sqlite INTERFACE)
if(VOR_SQLITE3_ARCHIVE AND NOT VOR_SANITIZE AND NOT VOR_TSAN)
  set(VOR_FULLY_STATIC ON)
  target_include_directories(vor_sqlite INTERFACE ${SQLite3_INCLUDE_DIRS})
  target_link_libraries(vor_sqlite
    INTERFACE ${VOR_SQLITE3_ARCHIVE} m ${CMAKE_DL_LIBS} Threads::Threads)
else()
  set(VOR_FULLY_STATIC OFF)
  target_link_libraries(vor_sqlite INTERFACE SQLite::SQLite3)
endif()

function(vor_link_fully_static target)
  if(VOR_FULLY_STATIC)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
