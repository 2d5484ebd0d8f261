# vor_system_sources(<target> [BASE <dir>]
#                    [POSIX <source>...] [LINUX <source>...] [MACOS <source>...]
#                    [UNLESS_LINUX <source>...] [UNLESS_MACOS <source>...]
#                    [UNLESS_LINUX_OR_MACOS <source>...]
#                    [WINDOWS <source>...])
#
# Adds the sources of `target` that differ per system. Every such source lies
# in a folder named after the system it is written for, under BASE (relative
# to the calling directory, default the directory itself):
#
#   posix/    POSIX calls only; built on every POSIX system
#   linux/    Linux's own calls where they do better; built on Linux unless
#             VOR_POSIX_ONLY (the path macOS and the BSDs take)
#   macos/    macOS's own calls
#   windows/  the Windows API
#
# A linux/ or macos/ source replaces a portable posix/ one: UNLESS_LINUX lists
# the posix/ sources built where the Linux ones are not, UNLESS_MACOS those
# built where the macOS ones are not, UNLESS_LINUX_OR_MACOS those built where
# neither the Linux nor the macOS ones are. Configuring fails
# when a source lies outside its system's folder, so that the folder alone
# tells which systems build a file (the POSIX-only check relies on it).
function(vor_system_sources target)
  set(groups POSIX LINUX MACOS UNLESS_LINUX UNLESS_MACOS UNLESS_LINUX_OR_MACOS WINDOWS)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BASE" "${groups}")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vor_system_sources: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(base "")
  if(arg_BASE)
    set(base "${arg_BASE}/")
  endif()

  set(folder_POSIX posix)
  set(folder_LINUX linux)
  set(folder_MACOS macos)
  set(folder_UNLESS_LINUX posix)
  set(folder_UNLESS_MACOS posix)
  set(folder_UNLESS_LINUX_OR_MACOS posix)
  set(folder_WINDOWS windows)
  foreach(group IN LISTS groups)
    foreach(source IN LISTS arg_${group})
      if(NOT source MATCHES "^${folder_${group}}/")
        message(FATAL_ERROR "vor_system_sources(${target}): ${group} source ${base}${source} "
                            "belongs in ${base}${folder_${group}}/")
      endif()
    endforeach()
  endforeach()

  set(picked "")
  if(WIN32)
    list(APPEND picked ${arg_WINDOWS})
  else()
    list(APPEND picked ${arg_POSIX})
    if(APPLE)
      list(APPEND picked ${arg_MACOS})
    else()
      list(APPEND picked ${arg_UNLESS_MACOS})
    endif()
    if(VOR_LINUX_EXTRAS)
      list(APPEND picked ${arg_LINUX})
    else()
      list(APPEND picked ${arg_UNLESS_LINUX})
      if(NOT APPLE)
        list(APPEND picked ${arg_UNLESS_LINUX_OR_MACOS})
      endif()
    endif()
  endif()
  list(TRANSFORM picked PREPEND "${base}")
  target_sources(${target} PRIVATE ${picked})
endfunction()
