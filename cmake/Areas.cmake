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
# "platform/net/HttpClient.h", "scribwell/Config/Config.h" and so on.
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

# area_test(NAME LABEL <label> SOURCES ... LIBS ... [ENV ...] [TIMEOUT s])
# One GoogleTest executable; every test case becomes a ctest test with the label.
function(area_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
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
  add_executable(${name} ${present})
  target_link_libraries(${name} PRIVATE ${A_LIBS} testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # Test bodies only drive the libraries, which keep their own optimisation:
  # -O1 compiles the gtest-heavy sources markedly faster.
  target_compile_options(${name} PRIVATE -Wall -Wno-unused-parameter -O1)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # No test reaches the internet: the model hub is a port where nothing
  # listens unless the test names its own (a scope or the suite's ENV).
  set(props LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT_MODIFICATION "REGISTRY_URL=set:http://127.0.0.1:9")
  if(A_ENV)
    list(APPEND props ENVIRONMENT "${A_ENV}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
endfunction()

# area_bench(NAME SOURCES ... LIBS ...)
function(area_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
endfunction()
