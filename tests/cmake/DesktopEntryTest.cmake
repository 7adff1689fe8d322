# Runs cmake/DesktopEntry.cmake over source trees made here (git checkouts of
# one history, an unpacked source archive, a bare folder) and checks the build
# number each desktop entry gets: one commit gives one number however it was
# checked out, a later commit a larger one, SOURCE_DATE_EPOCH decides when
# set, and every number lies above the ones builds were once given.
cmake_minimum_required(VERSION 3.25)
find_package(Git REQUIRED)

# git here reads nobody's settings and commits as nobody in particular; the
# build's own environment doesn't leak into the cases.
set(ENV{GIT_CONFIG_NOSYSTEM} 1)
set(ENV{GIT_CONFIG_GLOBAL} /dev/null)
set(ENV{GIT_AUTHOR_NAME} "Test")
set(ENV{GIT_AUTHOR_EMAIL} "test@example.invalid")
set(ENV{GIT_COMMITTER_NAME} "Test")
set(ENV{GIT_COMMITTER_EMAIL} "test@example.invalid")
foreach(variable SOURCE_DATE_EPOCH GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_CEILING_DIRECTORIES)
  unset(ENV{${variable}})
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/entry.in "[Desktop Entry]\nX-Vesk-Version=@SCRIBWELL_VERSION@\nX-Vesk-Build=@SCRIBWELL_BUILD@\n")

function(git dir)
  execute_process(COMMAND ${GIT_EXECUTABLE} ${ARGN} WORKING_DIRECTORY ${dir}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    message(FATAL_ERROR "git ${ARGN} in ${dir}:\n${out}")
  endif()
endfunction()

# A commit in `dir` made at `seconds` (as author and committer).
function(commit dir seconds)
  set(ENV{GIT_AUTHOR_DATE} "${seconds} +0000")
  set(ENV{GIT_COMMITTER_DATE} "${seconds} +0000")
  file(APPEND ${dir}/CMakeLists.txt "# ${seconds}\n")
  git(${dir} add CMakeLists.txt)
  git(${dir} commit -q -m "at ${seconds}")
endfunction()

# The entry's build number for the source in `dir` into `out`, and what the
# script said into `out_said`; the arguments after them go before the
# script as `cmake -E env` settings (SOURCE_DATE_EPOCH=…) or -D definitions.
set(runs 0)
function(build_number dir out out_said)
  math(EXPR n "${runs} + 1")
  set(runs ${n} PARENT_SCOPE)
  set(environment)
  set(definitions)
  foreach(argument ${ARGN})
    if(argument MATCHES "^-D")
      list(APPEND definitions ${argument})
    else()
      list(APPEND environment ${argument})
    endif()
  endforeach()
  set(entry ${WORK}/entry-${n}.desktop)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment}
                          ${CMAKE_COMMAND} -DTEMPLATE=${WORK}/entry.in -DOUTPUT=${entry} -DVERSION=${VERSION}
                          -DSOURCE_DIR=${dir} ${definitions} -P ${SCRIPT}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
  set(${out_said} "${said}" PARENT_SCOPE)
  if(failed)
    set(${out} "failed" PARENT_SCOPE)
    return()
  endif()
  file(STRINGS ${entry} line REGEX "^X-Vesk-Build=")
  string(REPLACE "X-Vesk-Build=" "" number "${line}")
  set(${out} "${number}" PARENT_SCOPE)
endfunction()

function(expect_equal what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(FATAL_ERROR "${what}: ${actual}, expected ${expected}")
  endif()
endfunction()

function(expect_said what said text)
  string(FIND "${said}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: \"${text}\" is not in what the script said:\n${said}")
  endif()
endfunction()

string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.?([0-9]*)" matched "${VERSION}")
set(patch "${CMAKE_MATCH_3}")
if(patch STREQUAL "")
  set(patch 0)
endif()
math(EXPR version "${CMAKE_MATCH_1} * 10000 + ${CMAKE_MATCH_2} * 100 + ${patch}")
# The number of `seconds` for this version.
function(made_at seconds out)
  math(EXPR number "${version} * 10000000000 + ${seconds}")
  set(${out} ${number} PARENT_SCOPE)
endfunction()

# A history of three commits, a month apart.
set(first 1767225600)   # 2026-01-01
math(EXPR second "${first} + 2592000")
math(EXPR third "${second} + 2592000")
math(EXPR later "${third} + 60")
set(origin ${WORK}/origin)
file(MAKE_DIRECTORY ${origin})
git(${origin} init -q -b main)
commit(${origin} ${first})
commit(${origin} ${second})
commit(${origin} ${third})

# A full clone, a shallow one and a worktree of the same commit.
git(${WORK} clone -q file://${origin} full)
git(${WORK} clone -q --depth 1 file://${origin} shallow)
git(${WORK}/full worktree add -q ${WORK}/worktree)
made_at(${third} expected)
build_number(${WORK}/full full said)
expect_equal("a full clone" "${full}" "${expected}")
build_number(${WORK}/shallow shallow said)
expect_equal("a shallow clone of the same commit" "${shallow}" "${full}")
build_number(${WORK}/worktree worktree said)
expect_equal("a worktree of the same commit" "${worktree}" "${full}")

# An archive of that commit unpacked where it likes, even inside a checkout
# of a later commit: its files carry the commit's time, the checkout around
# it is not asked, and the script says where the time came from.
git(${WORK}/full archive -o ${WORK}/source.tar HEAD)
commit(${WORK}/full ${later})
build_number(${WORK}/full after said)
made_at(${later} expected)
expect_equal("a later commit" "${after}" "${expected}")
if(NOT after GREATER full)
  message(FATAL_ERROR "a later commit's ${after} is not above ${full}")
endif()
file(MAKE_DIRECTORY ${WORK}/full/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK}/source.tar WORKING_DIRECTORY ${WORK}/full/unpacked
                RESULT_VARIABLE failed)
expect_equal("unpacking the archive" "${failed}" "0")
build_number(${WORK}/full/unpacked unpacked said)
expect_equal("an unpacked archive of the commit" "${unpacked}" "${full}")
expect_said("an unpacked archive" "${said}" "takes its time from CMakeLists.txt (no git commit to read and no SOURCE_DATE_EPOCH)")

# SOURCE_DATE_EPOCH decides over the commit; one that isn't a number stops
# the build.
build_number(${WORK}/full pinned said SOURCE_DATE_EPOCH=1700000000)
made_at(1700000000 expected)
expect_equal("SOURCE_DATE_EPOCH" "${pinned}" "${expected}")
build_number(${WORK}/full refused said "SOURCE_DATE_EPOCH=yesterday")
expect_equal("a malformed SOURCE_DATE_EPOCH" "${refused}" "failed")
expect_said("a malformed SOURCE_DATE_EPOCH" "${said}" "SOURCE_DATE_EPOCH \"yesterday\" is not a whole number of seconds")

# A folder with nothing to date it: the version alone, said.
file(MAKE_DIRECTORY ${WORK}/bare)
build_number(${WORK}/bare bare said)
made_at(0 expected)
expect_equal("a bare folder" "${bare}" "${expected}")
expect_said("a bare folder" "${said}" "the build number is the version's alone")

# A packager's number is taken as it is.
build_number(${WORK}/full packaged said -DBUILD_NUMBER=4242)
expect_equal("a packager's number" "${packaged}" "4242")

# Every number made from a time lies above what builds of this version were
# once numbered (the version times 100000 plus the count of commits, however
# many), and fits the 64-bit integer the program compares.
math(EXPR once "${version} * 100000 + 99999999")
foreach(number ${full} ${shallow} ${after} ${unpacked} ${pinned} ${bare})
  if(NOT number GREATER once)
    message(FATAL_ERROR "${number} is not above ${once}, a number builds were once given")
  endif()
  string(LENGTH "${number}" digits)
  if(digits GREATER 18)
    message(FATAL_ERROR "${number} does not fit a 64-bit integer")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
