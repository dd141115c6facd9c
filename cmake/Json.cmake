# nlohmann/json (header only, Debian's nlohmann-json3-dev), for mxmux's JSON
# documents: the target mx_json, and MX_JSON set when it is there. The
# headers are copied into the build, so that the Windows cross build takes
# them without the host system's include folder. Without them mxmux is
# built without its JSON output, and says so when asked for it.
set(MX_JSON OFF)
if(NOT MX_TOOLS)
  return()
endif()
find_path(MX_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH)
if(MX_JSON_INCLUDE)
  file(COPY ${MX_JSON_INCLUDE}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/json-include)
  add_library(mx_json INTERFACE)
  target_include_directories(mx_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/json-include)
  set(MX_JSON ON)
else()
  message(STATUS "mxmux without JSON output (--json, --progress, --report): nlohmann/json.hpp was not found")
endif()
