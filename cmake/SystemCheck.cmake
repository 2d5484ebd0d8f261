# Linux-only code lives only in linux/ folders, each source there with a
# POSIX counterpart in posix/ (cmake/SystemSources.cmake); VOR_POSIX_ONLY
# builds (the path macOS and the BSDs take) never compile it. Both halves are
# checked when configuring, by vor_check_system_code() at the end of the root
# CMakeLists.txt.

# Where the system's own code may be: a folder named after its system.
set(VOR_SYSTEM_FOLDER_PATTERN "/(linux|windows)/")
# Calls and headers only Linux (or glibc) has.
set(VOR_LINUX_ONLY_PATTERN
    "<linux/|<sys/(prctl|syscall|sysmacros|random|epoll|inotify|signalfd|eventfd)\\.h>|[^_a-z](pipe2|openat2|getrandom|gettid|sched_getaffinity|sigabbrev_np|memfd_create|accept4|dup3)\\(|[a-z]_np\\(|/proc/")

function(vor_check_system_code)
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
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(target_sources ${target} SOURCES)
      foreach(source IN LISTS target_sources)
        if(source MATCHES "(^|/)linux/")
          message(FATAL_ERROR "VOR_POSIX_ONLY builds ${target} from the Linux-only ${source}")
        endif()
      endforeach()
    endforeach()
  endwhile()
endfunction()
