# Linux-only code lives only in linux/ folders, each source there with a
# POSIX counterpart in posix/ (cmake/SystemSources.cmake); VOR_POSIX_ONLY
# builds (the path macOS and the BSDs take) never compile it. zem's core
# (zem/src, zem/include, zem/cli) reaches the system only through
# zem/platform: no system header, no test of which system it is built for.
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

  # No source outside a linux/ (or windows/) folder uses what only Linux has.
  set(globs "")
  foreach(dir IN ITEMS zem testkit tests harness stress)
    list(APPEND globs ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.hpp)
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${globs})
  foreach(source IN LISTS sources)
    if(source MATCHES "${VOR_SYSTEM_FOLDER_PATTERN}")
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
