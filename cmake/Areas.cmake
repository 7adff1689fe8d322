# Helpers shared by the area folders.

# Adds every direct sub-folder of the current folder that has a CMakeLists.txt.
function(add_area_subdirectories)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT children)
  foreach(child ${children})
    get_filename_component(dir ${child} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# area_library(NAME [DEPS ...] [PRIVATE_DEPS ...])
# A static library from every .cpp below the current folder (recursively,
# leaving out sub-folders that are areas of their own with a CMakeLists.txt),
# with the repository root on the include path, so headers are included as
# "platform/net/HttpClient.h", "scribwell/core/Config/Config.h" and so on.
function(area_library name)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER srcs EXCLUDE REGEX "\\.h$")
  # A sub-folder with a CMakeLists.txt of its own is an area of its own.
  file(GLOB_RECURSE nested RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list_file ${nested})
    get_filename_component(nested_dir ${list_file} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${nested_dir}/")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    set(scope PUBLIC)
    target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  else()
    # Header-only so far.
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR})
  # An application area belongs to the group its folder sits in
  # ("scribwell/<group>/<Area>"); check_group_arrows() holds the groups to
  # their order.
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(rel MATCHES "^scribwell/([a-z]+)/")
    set_property(TARGET ${name} PROPERTY SCRIBWELL_GROUP ${CMAKE_MATCH_1})
    set_property(GLOBAL APPEND PROPERTY SCRIBWELL_AREA_TARGETS ${name})
  endif()
  if(A_DEPS)
    target_link_libraries(${name} ${scope} ${A_DEPS})
  endif()
  if(A_PRIVATE_DEPS)
    if(srcs)
      target_link_libraries(${name} PRIVATE ${A_PRIVATE_DEPS})
    else()
      target_link_libraries(${name} INTERFACE ${A_PRIVATE_DEPS})
    endif()
  endif()
endfunction()

# beside_the_executable(TARGET ...)
# Builds each target (a library the program loads, a helper program it
# runs) into the executable's folder (SCRIBWELL_RUNTIME_FOLDER), where the
# program looks for it as it does beside an installed copy.
function(beside_the_executable)
  set_target_properties(${ARGN} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${SCRIBWELL_RUNTIME_FOLDER}
                                           RUNTIME_OUTPUT_DIRECTORY ${SCRIBWELL_RUNTIME_FOLDER})
endfunction()

# bundled_library(NAME FOR <owner> OUTPUT_NAME <stem> SOURCES ... [LIBS ...])
# A shared library of the program's own ("lib<stem>.so") that the static
# library <owner> loads through platform/loader's BundledLibrary the first
# time it needs it, so that what it links costs the process nothing before
# then. Installed into "<libdir>/scribwell", built beside the executable.
function(bundled_library name)
  cmake_parse_arguments(A "" "FOR;OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  # The library finds what it links in the system's folders it was linked
  # from, built and installed alike: the build's own search path would carry
  # an empty entry that CMake pads it with for the install step, and an empty
  # entry is the folder the program was started from.
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME} AUTOMOC OFF INSTALL_RPATH_USE_LINK_PATH TRUE
                                           BUILD_WITH_INSTALL_RPATH TRUE)
  beside_the_executable(${name})
  target_link_libraries(${A_FOR} PRIVATE platform_loader)
  add_dependencies(${A_FOR} ${name})
  include(GNUInstallDirs)
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/scribwell)
endfunction()

# area_test(NAME LABEL <label> SOURCES ... LIBS ... [ENV NAME=value ...] [TIMEOUT s])
# One GoogleTest executable; every test case becomes a ctest test with the label.
# The program sets the variables ENV names in its own environment as it
# starts, whoever runs it.
# Tests named `Pictures` (TEST(Suite, Pictures)) only write screenshots of
# custom-drawn views for a person to look at: they are not registered with
# ctest, and a suite that has them says PICTURES, so that `scripts/test` runs
# them in a step of their own (listed in the build folder's "pictures.txt").
function(area_test name)
  cmake_parse_arguments(A "PICTURES" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  # A source listed before it is written is skipped with a warning, so one
  # unfinished suite never stops the whole tree from configuring.
  set(present)
  foreach(src ${A_SOURCES})
    if(IS_ABSOLUTE "${src}")
      set(full "${src}")
    else()
      set(full "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
    endif()
    if(EXISTS "${full}")
      list(APPEND present "${full}")
    else()
      message(WARNING "${name}: ${src} does not exist yet; left out")
    endif()
  endforeach()
  if(NOT present)
    return()
  endif()
  # Every test program sets up the environment its tests count on itself
  # (sources of their own, outside the program's unity build), so that a
  # run of it alone is the run ctest makes: the variables of every program,
  # and those the suite names (ENV), in a source made for the program.
  set(environment_sources ${PROJECT_SOURCE_DIR}/tests/support/startup/TestProgramEnvironment.cpp)
  if(A_ENV)
    set(entries)
    foreach(variable ${A_ENV})
      string(FIND "${variable}" "=" at)
      if(at LESS 1)
        message(FATAL_ERROR "${name}: ENV takes NAME=value, not '${variable}'")
      endif()
      string(SUBSTRING "${variable}" 0 ${at} variable_name)
      math(EXPR after "${at} + 1")
      string(SUBSTRING "${variable}" ${after} -1 variable_value)
      string(REPLACE "\\" "\\\\" variable_value "${variable_value}")
      string(REPLACE "\"" "\\\"" variable_value "${variable_value}")
      string(APPEND entries "    {\"${variable_name}\", \"${variable_value}\"},\n")
    endforeach()
    set(program_variables ${CMAKE_CURRENT_BINARY_DIR}/${name}_variables.cpp)
    file(CONFIGURE OUTPUT ${program_variables} CONTENT
         "// Made by area_test (cmake/Areas.cmake): the variables the suite names for ${name}.\n#include \"tests/support/startup/ProgramVariables.h\"\n\nnamespace {\nconst bool variablesSet = testsupport::startup::setVariables({\n${entries}});\n}  // namespace\n"
         @ONLY)
    list(APPEND environment_sources ${program_variables})
  endif()
  set_source_files_properties(${environment_sources} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  # Where the program's own libraries and helpers are, for a test program,
  # which is not beside them: the environment source names the folder.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/support/startup/TestProgramEnvironment.cpp PROPERTIES
                              COMPILE_DEFINITIONS "SCRIBWELL_TEST_LIBRARY_FOLDER=\"${SCRIBWELL_RUNTIME_FOLDER}\"")
  add_executable(${name} ${present} ${environment_sources} $<TARGET_OBJECTS:test_program_end>)
  target_link_libraries(${name} PRIVATE ${A_LIBS} testsupport platform_dispatch GTest::gtest GTest::gmock GTest::gtest_main)
  # Test bodies only drive the libraries, which keep their own optimisation:
  # -O1 compiles the gtest-heavy sources markedly faster.
  target_compile_options(${name} PRIVATE -Wall -Wno-unused-parameter -O1)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # ctest adds nothing to the environment: the program sets what it needs.
  set(props LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_FILTER "-*.Pictures"
                       PROPERTIES ${props})
  if(A_PICTURES)
    set_property(GLOBAL APPEND PROPERTY SCRIBWELL_PICTURE_PROGRAMS "$<TARGET_FILE:${name}>")
  endif()
endfunction()

# area_test_on_pipewire(NAME LABEL <label> FILTER <gtest filter> [TIMEOUT s])
# The tests of an area_test program that talk to the sound server, run again
# against a private PipeWire server (through its PulseAudio service) where
# PipeWire, its session manager and that service are installed: the same
# program, each test named with "@pipewire" after it and labelled
# "<label>-pipewire" (one label, which `ctest -L <label>` and
# `ctest -L pipewire` both match). The one variable ctest sets,
# SCRIBWELL_TEST_SOUND_SERVER, tells the program which server to start
# (tests/support/PulseServer.h).
function(area_test_on_pipewire name)
  cmake_parse_arguments(A "" "LABEL;FILTER;TIMEOUT" "" ${ARGN})
  if(NOT TARGET ${name})
    return()
  endif()
  find_program(SCRIBWELL_PIPEWIRE pipewire)
  find_program(SCRIBWELL_PIPEWIRE_PULSE pipewire-pulse)
  find_program(SCRIBWELL_WIREPLUMBER wireplumber)
  if(NOT SCRIBWELL_PIPEWIRE OR NOT SCRIBWELL_PIPEWIRE_PULSE OR NOT SCRIBWELL_WIREPLUMBER)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_FILTER "${A_FILTER}" TEST_SUFFIX "@pipewire"
                       PROPERTIES LABELS "${A_LABEL}-pipewire" TIMEOUT ${A_TIMEOUT}
                                  ENVIRONMENT "SCRIBWELL_TEST_SOUND_SERVER=pipewire")
endfunction()

# Writes the list of programs with `Pictures` tests (after every area_test).
function(write_picture_programs)
  get_property(programs GLOBAL PROPERTY SCRIBWELL_PICTURE_PROGRAMS)
  list(JOIN programs "\n" lines)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/pictures.txt CONTENT "${lines}\n")
endfunction()

# area_bench(NAME SOURCES ... LIBS ...)
function(area_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
endfunction()

# The application's groups depend on each other one way only:
#   core        (the program's own logic; no windows' toolkit)
#   commandline -> core
#   windows     -> core
#   app         -> every group
# so the core and the command line link neither Qt Widgets nor Qt Gui, and
# the command line nothing from the windows. A target outside the groups can
# be held to one with set_property(TARGET t PROPERTY SCRIBWELL_GROUP g) and
# set_property(GLOBAL APPEND PROPERTY SCRIBWELL_AREA_TARGETS t). What each
# target links (all the way down) is checked here, when the tree is
# configured; what the sources and headers include is checked by
# cmake/IncludeRules.cmake on every build, before any area compiles and
# again whenever one of them changes, which also holds the core to reaching
# the system through platform/ alone.
include(IncludeRules)
function(check_group_arrows)
  set(toolkit Qt6::Widgets Qt6::Gui Qt6::Svg Qt6::Multimedia Qt6::OpenGL Qt6::OpenGLWidgets)
  get_property(targets GLOBAL PROPERTY SCRIBWELL_AREA_TARGETS)
  set(problems)
  set(named)
  foreach(t ${targets})
    get_target_property(group ${t} SCRIBWELL_GROUP)
    set(allowed ${scribwell_uses_${group}})
    if(NOT allowed)
      list(APPEND problems "${t}: unknown group '${group}'")
      continue()
    endif()
    # Everything the target links, directly or through the libraries it links.
    set(seen)
    set(queue ${t})
    while(queue)
      list(POP_FRONT queue current)
      foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(deps ${current} ${property})
        if(NOT deps)
          continue()
        endif()
        foreach(dep ${deps})
          string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
          if(dep MATCHES "^\\$<" OR NOT TARGET ${dep} OR dep IN_LIST seen)
            continue()
          endif()
          list(APPEND seen ${dep})
          get_target_property(imported ${dep} IMPORTED)
          if(NOT imported)
            list(APPEND queue ${dep})
          endif()
        endforeach()
      endforeach()
    endwhile()
    foreach(dep ${seen})
      if(group MATCHES "^(core|commandline)$" AND dep IN_LIST toolkit)
        list(APPEND problems "${t} (${group}) links ${dep}")
      endif()
      get_target_property(dep_group ${dep} SCRIBWELL_GROUP)
      if(dep_group AND NOT dep_group IN_LIST allowed)
        list(APPEND problems "${t} (${group}) links ${dep} (${dep_group})")
      endif()
    endforeach()
    # Its sources outside its group's folder (the executable's entry points)
    # are named for the include check.
    get_target_property(sources ${t} SOURCES)
    get_target_property(source_dir ${t} SOURCE_DIR)
    foreach(source ${sources})
      if(NOT IS_ABSOLUTE ${source})
        set(source ${source_dir}/${source})
      endif()
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
      if(rel MATCHES "^scribwell/[^/]+\\.(cpp|c|h)$")
        list(APPEND named "${group} ${rel}")
      endif()
    endforeach()
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "The application's groups depend on each other one way only (cmake/Areas.cmake):\n  ${text}")
  endif()

  # The include check, as a step of the build that every area waits for.
  list(JOIN named "\n" named_lines)
  set(groups_file ${CMAKE_BINARY_DIR}/include-rules/groups.txt)
  file(CONFIGURE OUTPUT ${groups_file} CONTENT "${named_lines}\n")
  file(GLOB_RECURSE checked CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/scribwell/*.h ${PROJECT_SOURCE_DIR}/scribwell/*.hpp
       ${PROJECT_SOURCE_DIR}/scribwell/*.cpp ${PROJECT_SOURCE_DIR}/scribwell/*.c)
  set(rules ${PROJECT_SOURCE_DIR}/cmake/IncludeRules.cmake)
  set(stamp ${CMAKE_BINARY_DIR}/include-rules/checked)
  add_custom_command(OUTPUT ${stamp}
                     COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DGROUPS_FILE=${groups_file}
                             -DSTAMP=${stamp} -P ${rules}
                     DEPENDS ${checked} ${rules} ${groups_file}
                     COMMENT "Checking what the application's files include"
                     VERBATIM)
  add_custom_target(scribwell_include_rules DEPENDS ${stamp})
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      add_dependencies(${t} scribwell_include_rules)
    endif()
  endforeach()
endfunction()
