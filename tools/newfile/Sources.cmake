# The new-file module's sources, for its own target and the fuzzers' build.
if(WIN32)
  set(mx_newfile_sources NewFile.cpp WindowsNewFile.cpp)
else()
  set(mx_newfile_sources NewFile.cpp PosixNewFile.cpp)
endif()
