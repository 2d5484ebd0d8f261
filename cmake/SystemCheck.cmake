# Linux-only code lives only in linux/ folders, each source there with a
# POSIX counterpart in posix/ (cmake/SystemSources.cmake); VOR_POSIX_ONLY
# builds (the path macOS and the BSDs take) never compile it. zem's core
# (zem/src, zem/include, zem/cli) reaches the system only through
# zem/platform: no system header, no test of which system it is built for.
# A test of one system's macros stands only in that system's folder, posix/
# included: the folder, not an #if, says which system builds a file. The one
# test allowed in code every system builds (the platform's headers, the test
# kit, the tests; never the core) is _WIN32, the split between the Windows
# and the POSIX kind that SystemKind names.
# All of it is checked when configuring, by vor_check_system_code() at the end
# of the root CMakeLists.txt.

# Where the system's own code may be: a folder named after its system.
set(VOR_SYSTEM_FOLDER_PATTERN "/(linux|windows)/")
# Calls and headers only Linux (or glibc) has.
set(VOR_LINUX_ONLY_PATTERN
    "<linux/|<sys/(prctl|syscall|sysmacros|random|epoll|inotify|signalfd|eventfd)\\.h>|[^_a-z](pipe2|openat2|getrandom|gettid|sched_getaffinity|sigabbrev_np|memfd_create|accept4|dup3)\\(|[a-z]_np\\(|/proc/")

# What zem's core may not hold: a system header, or a preprocessor test of
# the system, compiler or runtime (an #if, #ifdef or defined() of its macro).
set(VOR_CORE_SYSTEM_PATTERN
    "^#include <((unistd|fcntl|dirent|poll|signal|windows|io|direct)\\.h|(sys|linux|mach-o)/)|^[ \t]*#[ \t]*(if|ifdef|ifndef|elif|elifdef|elifndef)[ \t(!].*(_WIN32|_WIN64|__linux|__gnu_linux__|__APPLE__|__MACH__|__unix|_MSC_VER|__MINGW32__|__MINGW64__|__CYGWIN__|__FreeBSD__|__NetBSD__|__OpenBSD__|__DragonFly__|__sun|__ANDROID__|__GLIBC__|_POSIX_VERSION)")

# A preprocessor test, and the macros of each system that has a folder of its
# own; the systems without one may be tested nowhere.
set(VOR_SYSTEM_TEST_PATTERN "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif|elifdef|elifndef)[ \t(!]")
set(VOR_SYSTEM_MACROS_linux "__linux|__gnu_linux__|__GLIBC__")
set(VOR_SYSTEM_MACROS_macos "__APPLE__|__MACH__")
set(VOR_SYSTEM_MACROS_windows "_WIN32|_WIN64|_MSC_VER|__MINGW32__|__MINGW64__")
set(VOR_SYSTEM_MACROS_none
    "__unix|__CYGWIN__|__FreeBSD__|__NetBSD__|__OpenBSD__|__DragonFly__|__sun|__ANDROID__|_POSIX_VERSION")

# Fails when `source` tests a system outside that system's folder.
function(vor_check_system_tests source)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
  set(folder shared)
  foreach(system IN ITEMS posix linux macos windows)
    if(relative MATCHES "(^|/)${system}/")
      set(folder ${system})
    endif()
  endforeach()
  file(STRINGS ${source} tests REGEX "${VOR_SYSTEM_TEST_PATTERN}")
  foreach(line IN LISTS tests)
    foreach(system IN ITEMS linux macos windows none)
      if(system STREQUAL folder OR NOT line MATCHES "${VOR_SYSTEM_MACROS_${system}}")
        continue()
      endif()
      if(system STREQUAL "windows" AND folder STREQUAL "shared")
        string(REGEX REPLACE "_WIN32([^_A-Za-z0-9]|$)" "\\1" rest "${line}")
        if(NOT rest MATCHES "${VOR_SYSTEM_MACROS_windows}")
          continue()
        endif()
      endif()
      message(FATAL_ERROR "${source}: ${line}: a test of the system belongs in that "
                          "system's folder (linux/, macos/, windows/), as a source "
                          "vor_system_sources picks")
    endforeach()
  endforeach()
endfunction()

function(vor_check_system_code)
  # zem's core names no system.
  file(GLOB_RECURSE core_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/zem/src/*.cpp ${PROJECT_SOURCE_DIR}/zem/src/*.hpp
    ${PROJECT_SOURCE_DIR}/zem/include/*.hpp
    ${PROJECT_SOURCE_DIR}/zem/cli/*.cpp ${PROJECT_SOURCE_DIR}/zem/cli/*.hpp)
  foreach(source IN LISTS core_sources)
    file(STRINGS ${source} uses REGEX "${VOR_CORE_SYSTEM_PATTERN}")
    if(uses)
      message(FATAL_ERROR "${source}: ${uses}: the core reaches the system only through "
                          "zem/platform")
    endif()
  endforeach()

  # No source outside a linux/ (or windows/) folder uses what only Linux has,
  # and none tests a system outside its folder.
  set(globs "")
  foreach(dir IN ITEMS zem testkit tests harness stress fuzz bench)
    foreach(extension IN ITEMS c h cpp hpp)
      list(APPEND globs ${PROJECT_SOURCE_DIR}/${dir}/*.${extension})
    endforeach()
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${globs})
  foreach(source IN LISTS sources)
    vor_check_system_tests(${source})
    if(source MATCHES "${VOR_SYSTEM_FOLDER_PATTERN}" OR source MATCHES "/(fuzz|bench)/")
      continue()
    endif()
    file(STRINGS ${source} uses REGEX "${VOR_LINUX_ONLY_PATTERN}")
    if(uses)
      message(FATAL_ERROR "${source}: ${uses}: Linux-only code belongs in a linux/ folder, "
                          "with a POSIX counterpart in posix/")
    endif()
  endforeach()

  # A POSIX-only build compiles nothing from a linux/ folder.
  if(NOT VOR_POSIX_ONLY)
    return()
  endif()
  vor_build_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(target_sources ${target} SOURCES)
    foreach(source IN LISTS target_sources)
      if(source MATCHES "(^|/)linux/")
        message(FATAL_ERROR "VOR_POSIX_ONLY builds ${target} from the Linux-only ${source}")
      endif()
    endforeach()
  endforeach()
endfunction()
