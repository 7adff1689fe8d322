# What the application's sources and headers may include, checked on every
# build before any of its areas compiles (check_group_arrows in Areas.cmake
# runs this file as a script), so that an include added after the tree was
# configured, in a header as much as in a source, stops the build at once:
#
# - The groups' arrows. A file under "scribwell/<group>/" includes from the
#   groups its own may use (the lists below), never against the arrows.
# - The core reaches the system through "platform/" alone. A file under
#   "scribwell/core/" includes none of the system's own headers (the
#   patterns below): the POSIX and Linux headers, and the headers of the
#   Linux libraries the platform layers stand over. Standard C and C++
#   headers, QtCore and the portable libraries (ICU, the JSON library,
#   whisper.cpp) are not among them.
# - The core's files don't reach those libraries through the headers they
#   include either: the tree's own headers are followed, include after
#   include, and a library's header found at the end of the way stops the
#   build as a direct include does (a platform layer keeps the library's
#   types in its sources). The POSIX headers a platform header includes for
#   the types it speaks in (a file's status, its mode) are its interface.
#
# Run as
#   cmake -DROOT=<source tree> -DGROUPS_FILE=<file> [-DALLOW_LIST=<file>]
#         [-DSTAMP=<file>] -P IncludeRules.cmake
# GROUPS_FILE names, one "<group> <path>" a line, the files of a group that
# sit outside its folder (the executable's entry points); it may be empty.
# ALLOW_LIST, when given, names one a line the core's files still allowed the
# system's headers while they move to the platform layers (none are now).
# STAMP is touched when the tree passes.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# The groups a group's files may use, its own included.
set(scribwell_uses_core core)
set(scribwell_uses_commandline core commandline)
set(scribwell_uses_windows core windows)
set(scribwell_uses_app core commandline windows app)
set(scribwell_groups core commandline windows app)

# The system's own headers, as regular expressions over the name between
# the brackets.
# POSIX and the C library's Linux interfaces
set(scribwell_posix_headers
    "^(unistd|fcntl|dirent|signal|poll|pwd|grp|dlfcn|spawn|termios|sched|pthread|semaphore|mqueue|aio)\\.h$"
    "^(syslog|glob|fnmatch|wordexp|ftw|fts|libgen|utime|utmpx?|netdb|ifaddrs|resolv|mntent|paths|shadow)\\.h$"
    "^(err|error|execinfo|link|elf|malloc|sysexits|ucontext|pty|langinfo|iconv|nl_types|endian|byteswap)\\.h$"
    "^(sys|linux|asm|asm-generic|bits|net|netinet|netpacket|arpa|scsi)/")
# the Linux libraries the platform layers stand over: the sound server, the
# display, the buses, devices, media, HTTP, cryptography, calendars
set(scribwell_library_headers
    "^(pulse|pipewire|spa|alsa|X11|xcb|xkbcommon|dbus|systemd|gio|glib|libnotify)/"
    "^(wayland-[a-z-]+|glib|libudev|sndfile|fftw3|cblas)\\.h$"
    "^(libavformat|libavcodec|libavutil|libswresample|libswscale|curl|openssl|libical|speex)/")
set(scribwell_system_headers ${scribwell_posix_headers} ${scribwell_library_headers})

# The headers `file` includes (its path relative to `root`), in `out`.
function(scribwell_included root file out)
  file(STRINGS "${root}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  set(headers)
  foreach(line ${lines})
    if(line MATCHES "[<\"]([^>\"]+)[>\"]")
      list(APPEND headers "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

# True in `out` when `header` matches one of the patterns in the list named
# `patterns` (the system's own headers by default).
function(scribwell_is_system_header header out)
  set(list scribwell_system_headers)
  if(ARGC GREATER 2)
    set(list ${ARGV2})
  endif()
  foreach(pattern ${${list}})
    if(header MATCHES "${pattern}")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The tree's own file that `header`, included by `file`, names (a path
# beneath `root`, or beside `file`), in `out`; empty when it is none of the
# tree's.
function(scribwell_tree_header root file header out)
  get_filename_component(dir "${file}" DIRECTORY)
  set(found)
  if(EXISTS "${root}/${header}" AND NOT IS_DIRECTORY "${root}/${header}")
    set(found "${header}")
  elseif(dir AND EXISTS "${root}/${dir}/${header}" AND NOT IS_DIRECTORY "${root}/${dir}/${header}")
    file(RELATIVE_PATH found "${root}" "${root}/${dir}/${header}")
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The libraries' headers the tree's header `file` reaches, itself or through
# the tree's headers it includes, in `out`: one "<library header>|<way>" a
# library header, the way being the headers passed, joined by " -> ". Each
# header is looked at once a run (kept in global properties).
function(scribwell_reached_libraries root file out)
  string(MAKE_C_IDENTIFIER "${file}" key)
  get_property(done GLOBAL PROPERTY scribwell_reach_done_${key} SET)
  if(done)
    get_property(reached GLOBAL PROPERTY scribwell_reach_${key})
    set(${out} "${reached}" PARENT_SCOPE)
    return()
  endif()
  # Marked before the includes are followed, so that a loop of includes ends.
  set_property(GLOBAL PROPERTY scribwell_reach_done_${key} TRUE)
  set_property(GLOBAL PROPERTY scribwell_reach_${key} "")
  set(reached)
  set(seen)
  scribwell_included("${root}" "${file}" headers)
  foreach(header ${headers})
    scribwell_is_system_header("${header}" library scribwell_library_headers)
    if(library)
      if(NOT header IN_LIST seen)
        list(APPEND seen "${header}")
        list(APPEND reached "${header}|${file}")
      endif()
      continue()
    endif()
    scribwell_tree_header("${root}" "${file}" "${header}" own)
    if(NOT own)
      continue()
    endif()
    scribwell_reached_libraries("${root}" "${own}" further)
    foreach(entry ${further})
      string(FIND "${entry}" "|" bar)
      string(SUBSTRING "${entry}" 0 ${bar} library_header)
      math(EXPR rest "${bar} + 1")
      string(SUBSTRING "${entry}" ${rest} -1 way)
      if(NOT library_header IN_LIST seen)
        list(APPEND seen "${library_header}")
        list(APPEND reached "${library_header}|${file} -> ${way}")
      endif()
    endforeach()
  endforeach()
  set_property(GLOBAL PROPERTY scribwell_reach_${key} "${reached}")
  set(${out} "${reached}" PARENT_SCOPE)
endfunction()

function(scribwell_check_includes root groups_file allow_list)
  # The files of each group: those in its folder, and those named outside it.
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}"
       "${root}/scribwell/*.h" "${root}/scribwell/*.hpp" "${root}/scribwell/*.cpp" "${root}/scribwell/*.c")
  set(named)
  if(EXISTS "${groups_file}")
    file(STRINGS "${groups_file}" named)
  endif()
  set(allowed)
  if(EXISTS "${allow_list}")
    file(STRINGS "${allow_list}" entries)
    foreach(entry ${entries})
      string(STRIP "${entry}" entry)
      if(entry AND NOT entry MATCHES "^#")
        list(APPEND allowed "${entry}")
      endif()
    endforeach()
  endif()

  set(problems)
  set(unused ${allowed})
  foreach(file ${files})
    set(group)
    if(file MATCHES "^scribwell/([a-z]+)/" AND CMAKE_MATCH_1 IN_LIST scribwell_groups)
      set(group ${CMAKE_MATCH_1})
    else()
      foreach(entry ${named})
        if(entry MATCHES "^([a-z]+) (.*)$" AND CMAKE_MATCH_2 STREQUAL file)
          set(group ${CMAKE_MATCH_1})
        endif()
      endforeach()
    endif()
    if(NOT group)
      continue()
    endif()
    scribwell_included("${root}" "${file}" headers)
    foreach(header ${headers})
      if(header MATCHES "^scribwell/([a-z]+)/")
        if(NOT CMAKE_MATCH_1 IN_LIST scribwell_uses_${group})
          list(APPEND problems "${file} (${group}) includes from ${CMAKE_MATCH_1}: ${header}")
        endif()
      elseif(group STREQUAL "core")
        scribwell_is_system_header("${header}" system)
        if(system AND file IN_LIST allowed)
          list(REMOVE_ITEM unused "${file}")
        elseif(system)
          list(APPEND problems "${file} (core) includes the system's ${header}: reach it through platform/")
        endif()
      endif()
    endforeach()
    # What the core's file reaches through the headers it includes.
    if(group STREQUAL "core" AND NOT file IN_LIST allowed)
      set(told)
      foreach(header ${headers})
        scribwell_tree_header("${root}" "${file}" "${header}" own)
        if(NOT own)
          continue()
        endif()
        scribwell_reached_libraries("${root}" "${own}" reached)
        foreach(entry ${reached})
          string(FIND "${entry}" "|" bar)
          string(SUBSTRING "${entry}" 0 ${bar} library_header)
          math(EXPR rest "${bar} + 1")
          string(SUBSTRING "${entry}" ${rest} -1 way)
          if(library_header IN_LIST told)
            continue()
          endif()
          list(APPEND told "${library_header}")
          list(APPEND problems "${file} (core) reaches the system's ${library_header} through ${way}: keep the library's types out of the platform layer's headers")
        endforeach()
      endforeach()
    endif()
  endforeach()

  foreach(entry ${unused})
    message(WARNING "${entry} is in ${allow_list} but includes none of the system's headers (or is gone): "
                    "take its line off the list")
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "Includes against the application's rules (cmake/IncludeRules.cmake):\n  ${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  scribwell_check_includes("${ROOT}" "${GROUPS_FILE}" "${ALLOW_LIST}")
  if(STAMP)
    file(TOUCH "${STAMP}")
  endif()
endif()
