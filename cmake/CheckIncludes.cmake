# cmake -DSOURCE_DIR=<root> -P CheckIncludes.cmake
# Fails when a source includes with "../": such an include reaches a folder
# its target does not link and so goes around the include scopes.
cmake_minimum_required(VERSION 3.21)
file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.hpp ${SOURCE_DIR}/*.c ${SOURCE_DIR}/*.cc ${SOURCE_DIR}/*.cpp)
set(found "")
foreach(source ${sources})
  if(source MATCHES "^(build|\\.git)/")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\./")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    list(APPEND found "${source}: ${line}")
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " found)
  message(FATAL_ERROR "includes with ../ (include by folder, through the folder's library):\n  ${found}")
endif()
