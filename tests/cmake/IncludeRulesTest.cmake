# Runs cmake/IncludeRules.cmake over small source trees and checks that it
# passes the ones that keep the rules and stops, naming the file and the
# include, on the ones that break them.
cmake_minimum_required(VERSION 3.25)

# A fresh tree at WORK/<name> holding `files`, given as <path> <content> pairs.
function(make_tree name)
  set(root ${WORK}/${name})
  file(REMOVE_RECURSE ${root})
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs path content)
    file(WRITE ${root}/${path} "${content}\n")
  endwhile()
endfunction()

# Checks the tree `name` with the allow-list and groups file it holds (when
# it holds them): `outcome` is "passes" or "stops"; every text after it must
# be in what the check says.
function(expect name outcome)
  set(root ${WORK}/${name})
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DGROUPS_FILE=${root}/groups.txt
                          -DALLOW_LIST=${root}/allowed.txt -DSTAMP=${root}/stamp -P ${RULES}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " said "${out}")
  if(outcome STREQUAL "passes" AND (NOT result EQUAL 0 OR NOT EXISTS ${root}/stamp))
    message(FATAL_ERROR "${name} should pass:\n${out}")
  elseif(outcome STREQUAL "stops" AND (result EQUAL 0 OR EXISTS ${root}/stamp))
    message(FATAL_ERROR "${name} should stop the build:\n${out}")
  endif()
  foreach(text ${ARGN})
    string(FIND "${said}" "${text}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name}: \"${text}\" is not in what the check said:\n${out}")
    endif()
  endforeach()
endfunction()

set(clean_core "#include <string>\n#include <cstdio>\n#include <QString>\n#include \"platform/fs/Existence.h\"\n#include \"scribwell/core/B/B.h\"")

make_tree(clean
  scribwell/core/A/A.h "${clean_core}"
  scribwell/core/A/A.cpp "#include \"scribwell/core/A/A.h\"\n#include <unicode/uchar.h>"
  scribwell/windows/W/W.h "#include \"scribwell/core/A/A.h\"\n#include <QWidget>\n#include <unistd.h>"
  scribwell/app/P/P.cpp "#include \"scribwell/windows/W/W.h\"\n#include \"scribwell/commandline/C/C.h\""
  scribwell/commandline/C/C.h "#include \"scribwell/core/A/A.h\"\n#include <fcntl.h>"
  platform/fs/Existence.h "#include <sys/stat.h>")
expect(clean passes)

# Headers count as much as sources, and so does an indented or spaced include.
make_tree(system-header-in-core
  scribwell/core/A/A.h "${clean_core}\n  #  include <sys/stat.h>"
  scribwell/core/A/A.cpp "#include <pulse/context.h>"
  scribwell/core/A/Quiet.cpp "#include <csignal>")
expect(system-header-in-core stops
  "scribwell/core/A/A.h (core) includes the system's sys/stat.h"
  "scribwell/core/A/A.cpp (core) includes the system's pulse/context.h")

# A file on the allow-list may; a line for a file that no longer needs it is
# pointed out without stopping the build.
make_tree(allowed
  scribwell/core/A/A.cpp "#include <unistd.h>"
  scribwell/core/A/Done.cpp "#include <string>"
  allowed.txt "# a comment\nscribwell/core/A/A.cpp\n\nscribwell/core/A/Done.cpp")
expect(allowed passes "scribwell/core/A/Done.cpp is in")

# Against the arrows, also for a file outside its group's folder that the
# groups file names.
make_tree(arrows
  scribwell/commandline/C/C.h "#include \"scribwell/windows/W/W.h\""
  scribwell/core/A/A.h "#include \"scribwell/app/P/P.h\""
  scribwell/windows/W/W.cpp "#include \"scribwell/commandline/C/C.h\""
  scribwell/main.cpp "#include \"scribwell/windows/W/W.h\""
  scribwell/ApplicationMain.cpp "#include \"scribwell/windows/W/W.h\""
  groups.txt "commandline scribwell/main.cpp\napp scribwell/ApplicationMain.cpp")
expect(arrows stops
  "scribwell/commandline/C/C.h (commandline) includes from windows"
  "scribwell/core/A/A.h (core) includes from app"
  "scribwell/windows/W/W.cpp (windows) includes from commandline"
  "scribwell/main.cpp (commandline) includes from windows")

# A library's header reached through the tree's own headers stops the build
# as a direct include does, named with the way it was reached; headers that
# include each other end the search. The POSIX header of a platform layer's
# interface (the clean tree's platform/fs/Existence.h) does not.
make_tree(library-through-headers
  scribwell/core/A/A.cpp "#include \"scribwell/core/A/A.h\"\n#include \"platform/fs/Existence.h\""
  scribwell/core/A/A.h "#include \"Near.h\""
  scribwell/core/A/Near.h "#include \"platform/audio/Connection.h\"\n#include \"scribwell/core/A/A.h\""
  platform/audio/Connection.h "#include \"platform/audio/Loop.h\"\n#include \"platform/audio/Connection.h\""
  platform/audio/Loop.h "#include <vector>\n#include <pulse/mainloop-api.h>"
  platform/fs/Existence.h "#include <sys/stat.h>")
expect(library-through-headers stops
  "scribwell/core/A/A.cpp (core) reaches the system's pulse/mainloop-api.h through scribwell/core/A/A.h -> scribwell/core/A/Near.h -> platform/audio/Connection.h -> platform/audio/Loop.h"
  "scribwell/core/A/Near.h (core) reaches the system's pulse/mainloop-api.h through platform/audio/Connection.h -> platform/audio/Loop.h")
