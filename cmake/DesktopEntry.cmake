# Writes the installed desktop entry from its template, with the version and
# the build number the running program reads back at start (to tell the user,
# once, that it was updated). Run at every build (cmake -P), so the number
# follows the checkout; the file is rewritten only when its text changes.
#
# Inputs: TEMPLATE, OUTPUT, VERSION (major.minor.patch), SOURCE_DIR and
# BUILD_NUMBER (empty: worked out here).
#
# The build number grows with every release and, between releases, with every
# commit: the version as one number (major × 10000 + minor × 100 + patch)
# times 100000, plus the number of commits when the source is a git checkout
# (0 otherwise). A packager may set SCRIBWELL_BUILD_NUMBER instead.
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
  set(commits 0)
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
                    WORKING_DIRECTORY "${SOURCE_DIR}"
                    OUTPUT_VARIABLE counted OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND counted MATCHES "^[0-9]+$")
      set(commits "${counted}")
    endif()
  endif()
  math(EXPR BUILD_NUMBER "(${major} * 10000 + ${minor} * 100 + ${patch}) * 100000 + ${commits}")
endif()
if(NOT BUILD_NUMBER MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the build number \"${BUILD_NUMBER}\" is not a whole number")
endif()
set(SCRIBWELL_VERSION "${VERSION}")
set(SCRIBWELL_BUILD "${BUILD_NUMBER}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
