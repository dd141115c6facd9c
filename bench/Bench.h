// What every part of the benchmark shares: the fatal exit, the options,
// clocks and file sizes.
#pragma once

#include <cstdint>
#include <string>

#ifndef MXQ_PLUGIN_PATH
#define MXQ_PLUGIN_PATH "libmx_qorn.so"
#endif
#ifndef MXQ_MUX_TOOL
#define MXQ_MUX_TOOL ""
#endif
#ifndef MXQ_BUILD_TYPE
#define MXQ_BUILD_TYPE ""
#endif

namespace bench {

[[noreturn]] void die(const char* format, const char* detail = "");

struct Options {
    std::string dir;
    std::string plugin = MXQ_PLUGIN_PATH;
    std::string only;
    bool quick = false;
    int rounds = 0;
    std::string memoryPassScenario;
    std::string sameAs;
    std::string muxTool = MXQ_MUX_TOOL;
};

uint64_t targetBytes(const Options& o);

double now();
uint64_t fileSize(const std::string& path);

}  // namespace bench
