# The repair library's sources, for its own target and the fuzzers' build.
set(mx_recovery_sources
  Examination.cpp
  HeaderParser.cpp
  Recovery.cpp
)
