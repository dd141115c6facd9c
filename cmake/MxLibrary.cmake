# One library per source folder, and each folder visible only to the targets
# that link its library: the folder is reached through
# ${PROJECT_BINARY_DIR}/scope/<dir>/<dir>, a link to the source folder, and
# only scope/<dir> is put on the include path. So #include "avi/AviWriter.h"
# compiles where a target links avi's library and fails everywhere else.

# The include folder that makes "<dir>/..." reachable.
function(mx_scope_dir out dir)
  set(scope ${PROJECT_BINARY_DIR}/scope/${dir})
  if(NOT EXISTS ${scope}/${dir})
    get_filename_component(parent ${scope}/${dir} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${scope}/${dir} SYMBOLIC)
  endif()
  set(${out} ${scope} PARENT_SCOPE)
endfunction()

# Lets a target that is no folder library (a test, a tool) include "<dir>/...".
function(mx_use_scope target dir)
  mx_scope_dir(scope ${dir})
  target_include_directories(${target} PRIVATE ${scope})
endfunction()

# mx_library(<name> FOLDER <dir> [SOURCES ...] [PUBLIC ...] [PRIVATE ...])
# Sources are named relative to the folder. Without sources the library is
# an interface library: its headers and what they need.
function(mx_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER" "SOURCES;PUBLIC;PRIVATE")
  if(NOT arg_FOLDER)
    message(FATAL_ERROR "mx_library(${name}): FOLDER is missing")
  endif()
  mx_scope_dir(scope ${arg_FOLDER})
  if(arg_SOURCES)
    list(TRANSFORM arg_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/${arg_FOLDER}/)
    add_library(${name} STATIC ${arg_SOURCES})
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${scope}>)
    target_link_libraries(${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  else()
    if(arg_PRIVATE)
      message(FATAL_ERROR "mx_library(${name}): an interface library has no PRIVATE links")
    endif()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE $<BUILD_INTERFACE:${scope}>)
    target_link_libraries(${name} INTERFACE ${arg_PUBLIC})
  endif()
endfunction()
