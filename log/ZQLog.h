// The host's logging library: two C functions, imported by the plug-in.
#pragma once

#include <mx_qorn/mx_qorn.h>

#ifdef __cplusplus
extern "C" {
#endif

// One message, recorded as it stands.
void LogMessage(const MxqChar* text);

// printf-like: %d, %X, %llu, %0.6f, %s and %ls (both UTF-16 strings), %c, %%.
void LogFormat(const MxqChar* format, ...);

#ifdef __cplusplus
}

// The plug-in's own spelling: UTF-16 literals on every platform.
template <typename... Args>
inline void logFormat(const char16_t* format, Args... args) {
    LogFormat(reinterpret_cast<const MxqChar*>(format), args...);
}
inline void logMessage(const char16_t* text) { LogMessage(reinterpret_cast<const MxqChar*>(text)); }
#endif
