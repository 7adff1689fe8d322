# whisper.cpp, built by scripts/bootstrap.d/whisper.sh into a cache outside
# the tree and linked statically: `target_link_libraries(x PRIVATE whisper::whisper)`.
include_guard(GLOBAL)
set(WHISPER_ROOT "$ENV{HOME}/.cache/scribwell/whisper-0.3.1" CACHE PATH "whisper.cpp install prefix")
if(DEFINED ENV{SCRIBWELL_CACHE})
  set(WHISPER_ROOT "$ENV{SCRIBWELL_CACHE}/whisper-0.3.1")
endif()
find_package(OpenMP REQUIRED)
foreach(lib whisper ggml ggml-cpu ggml-base)
  find_library(WHISPER_${lib}_LIBRARY NAMES ${lib} PATHS ${WHISPER_ROOT}/lib NO_DEFAULT_PATH REQUIRED)
endforeach()
add_library(whisper::whisper INTERFACE IMPORTED GLOBAL)
target_include_directories(whisper::whisper INTERFACE ${WHISPER_ROOT}/include)
target_link_libraries(whisper::whisper INTERFACE
  ${WHISPER_whisper_LIBRARY} ${WHISPER_ggml_LIBRARY} ${WHISPER_ggml-cpu_LIBRARY} ${WHISPER_ggml-base_LIBRARY}
  OpenMP::OpenMP_CXX Threads::Threads ${CMAKE_DL_LIBS} m)
