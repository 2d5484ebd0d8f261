# Linux-only code lives only in *_linux.cpp files and linux/ directories, each
# with a POSIX counterpart; VOR_POSIX_ONLY builds (the path macOS and the BSDs
# take) never compile them. Both halves are checked when configuring.

# Calls and headers only Linux (or glibc) has.
set(VOR_LINUX_ONLY_PATTERN
    "<linux/|<sys/(prctl|syscall|sysmacros|random|epoll|inotify|signalfd|eventfd)\\.h>|[^_a-z](pipe2|openat2|getrandom|gettid|sched_getaffinity|sigabbrev_np|memfd_create|accept4|dup3)\\(|[a-z]_np\\(|/proc/")

# Fails when a source outside a Linux-only file uses what only Linux has.
function(vor_check_linux_only_code)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/zem/*.cpp ${PROJECT_SOURCE_DIR}/zem/*.hpp
    ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.hpp
    ${PROJECT_SOURCE_DIR}/harness/*.cpp ${PROJECT_SOURCE_DIR}/harness/*.hpp
    ${PROJECT_SOURCE_DIR}/stress/*.cpp ${PROJECT_SOURCE_DIR}/stress/*.hpp)
  foreach(source IN LISTS sources)
    if(source MATCHES "_linux\\.cpp$|/linux/|_windows\\.(cpp|hpp)$|/windows/")
      continue()
    endif()
    file(STRINGS ${source} uses REGEX "${VOR_LINUX_ONLY_PATTERN}")
    if(uses)
      message(FATAL_ERROR "${source}: ${uses}: Linux-only code belongs in a *_linux.cpp "
                          "file with a POSIX counterpart")
    endif()
  endforeach()
endfunction()

# Fails when a POSIX-only build would compile a Linux-only file.
function(vor_check_posix_only_build)
  if(NOT VOR_POSIX_ONLY)
    return()
  endif()
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(sources ${target} SOURCES)
      foreach(source IN LISTS sources)
        if(source MATCHES "_linux\\.cpp$|(^|/)linux/")
          message(FATAL_ERROR "VOR_POSIX_ONLY builds ${target} from the Linux-only ${source}")
        endif()
      endforeach()
    endforeach()
  endwhile()
endfunction()
