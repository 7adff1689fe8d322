# Writes the installed desktop entry from its template, with the version and
# the build number the running program reads back at start (to tell the user,
# once, that it was updated). Run at every build (cmake -P), so the number
# follows the checkout; the file is rewritten only when its text changes.
#
# Inputs: TEMPLATE, OUTPUT, VERSION (major.minor.patch), SOURCE_DIR and
# BUILD_NUMBER (empty: worked out here).
#
# The build number grows with every release and, between releases, with
# every commit, whatever the source came as: the version as one number
# (major × 10000 + minor × 100 + patch) times 10^10, plus the source's time
# in seconds since 1970. That time is SOURCE_DATE_EPOCH when the build's
# environment sets it (how reproducible builds pin it), else the time of the
# commit checked out (a full clone, a shallow one and a worktree of one
# commit agree), else the time of SOURCE_DIR/CMakeLists.txt (a source
# tarball keeps its files' times), which is then said. A packager may set
# SCRIBWELL_BUILD_NUMBER instead.
#
# Builds were once numbered the version times 100000 plus the count of
# commits: for the same version or an older one such a number lies far below
# any made here, so the first start after moving to these numbers is told.
# The program compares builds as 64-bit integers; 10^10 seconds is the year
# 2286, and the version part fits up to major version 92233.
if(NOT BUILD_NUMBER)
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.?([0-9]*)" matched "${VERSION}")
  set(major "${CMAKE_MATCH_1}")
  set(minor "${CMAKE_MATCH_2}")
  set(patch "${CMAKE_MATCH_3}")
  if(NOT matched)
    message(FATAL_ERROR "the version \"${VERSION}\" is not major.minor[.patch]")
  endif()
  if(patch STREQUAL "")
    set(patch 0)
  endif()
  if(major GREATER 92232)
    message(FATAL_ERROR "the version \"${VERSION}\" is too large for a build number")
  endif()

  set(seconds "")
  if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    # A malformed value stops the build rather than numbering it wrongly.
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
      message(FATAL_ERROR "SOURCE_DATE_EPOCH \"$ENV{SOURCE_DATE_EPOCH}\" is not a whole number of seconds")
    endif()
    set(seconds "$ENV{SOURCE_DATE_EPOCH}")
  else()
    # Only the source's own checkout is asked, never one that happens to
    # hold the folder.
    find_package(Git QUIET)
    if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
      execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --no-show-signature --format=%ct HEAD
                      WORKING_DIRECTORY "${SOURCE_DIR}"
                      OUTPUT_VARIABLE committed OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE failed ERROR_QUIET)
      if(NOT failed AND committed MATCHES "^[0-9]+$")
        set(seconds "${committed}")
      endif()
    endif()
    if(seconds STREQUAL "")
      set(why "no git commit to read and no SOURCE_DATE_EPOCH")
      if(EXISTS "${SOURCE_DIR}/CMakeLists.txt")
        file(TIMESTAMP "${SOURCE_DIR}/CMakeLists.txt" seconds "%s" UTC)
        message(STATUS "the build number takes its time from CMakeLists.txt (${why})")
      else()
        set(seconds 0)
        message(STATUS "the build number is the version's alone (${why}, and no CMakeLists.txt)")
      endif()
    endif()
  endif()
  # Leading zeros would read as the same number; more than ten digits would
  # spill into the version's part.
  string(REGEX REPLACE "^0+([0-9])" "\\1" seconds "${seconds}")
  string(LENGTH "${seconds}" digits)
  if(digits GREATER 10)
    message(FATAL_ERROR "the source's time \"${seconds}\" is past the year 2286")
  endif()
  math(EXPR BUILD_NUMBER "(${major} * 10000 + ${minor} * 100 + ${patch}) * 10000000000 + ${seconds}")
endif()
if(NOT BUILD_NUMBER MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the build number \"${BUILD_NUMBER}\" is not a whole number")
endif()
set(SCRIBWELL_VERSION "${VERSION}")
set(SCRIBWELL_BUILD "${BUILD_NUMBER}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
