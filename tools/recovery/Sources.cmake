# The repair library's sources, for its own target and the fuzzers' build.
set(mx_recovery_sources
  ChunkScan.cpp
  Examination.cpp
  HeaderParser.cpp
  Recovery.cpp
)
