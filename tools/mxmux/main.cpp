// mxmux: muxes media files into AVI through the mx_qorn plug-in, lists the
// plug-in's formats, and inspects and checks AVI files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/aviread/AviRead.h"
#include "Log.h"
#include "Mux.h"
#include "Plugin.h"
#include "Repair.h"
#include "common/FourccText.h"
#include "hostkit/Text.h"

namespace {

using namespace mxmux;

const char usage[] =
    "usage: mxmux INPUT -o OUT.avi [-y] [--format AVI|GAVI|DIVX] [--video N|none] [--audio N|none]\n"
    "             [--multi] [-q] [-v] [--plugin PATH]\n"
    "       mxmux formats [-v] [--plugin PATH]\n"
    "       mxmux inspect FILE.avi [--check]\n"
    "       mxmux repair DAMAGED.avi [-o OUT.avi [-y]]\n"
    "       mxmux --version\n"
    "\n"
    "  -o FILE        the AVI file to write\n"
    "  -y             replace FILE when it exists (also --overwrite)\n"
    "  --format F     file format of the plug-in's table (default AVI)\n"
    "  --video N      input stream N as the video stream, or none (default: the first video stream)\n"
    "  --audio N      input stream N as the audio stream, or none (default: the first audio stream)\n"
    "  --multi        drive the plug-in's multi-stream entry points\n"
    "  -q             no progress line and no summary\n"
    "  -v             the plug-in's log lines and libav's warnings on standard error\n"
    "  --plugin PATH  the plug-in library (default: libmx_qorn.so beside mxmux, or in ../ or ../lib)\n"
    "  --check        verify sizes, indexes and header totals; exit 1 listing each problem\n";

int usageError(const std::string& sentence) {
    std::fprintf(stderr, "mxmux: %s (mxmux --help shows the usage)\n", sentence.c_str());
    return 2;
}

bool loadPlugin(Plugin& plugin, const std::string& path) {
    if (!path.empty()) {
        if (plugin.load(path)) return true;
        std::fprintf(stderr, "mxmux: cannot load the plug-in %s: %s\n", path.c_str(), plugin.error().c_str());
        return false;
    }
    std::string tried;
    for (const std::string& candidate : pluginCandidates()) {
        if (FILE* f = std::fopen(candidate.c_str(), "rb")) {
            std::fclose(f);
            if (plugin.load(candidate)) return true;
            std::fprintf(stderr, "mxmux: cannot load the plug-in %s: %s\n", candidate.c_str(), plugin.error().c_str());
            return false;
        }
        tried += "\n  " + candidate;
    }
    std::fprintf(stderr, "mxmux: libmx_qorn.so not found (give --plugin PATH); looked for:%s\n", tried.c_str());
    return false;
}

std::string codecList(const CodecListEntry* list) {
    std::string text;
    for (; list && list->fourcc; ++list) {
        text += (text.empty() ? "" : ", ") + std::string("'") + common::fourccText(list->fourcc) + "'";
        if (list->flag) text += " (flag " + std::to_string(list->flag) + ")";
    }
    return text.empty() ? "none" : text;
}

void printTable(const char* title, const FileFormatDesc* table) {
    std::printf("%s\n", title);
    for (const FileFormatDesc* e = table; e && e->fourcc; ++e) {
        std::printf("  '%s'  %-6s %-6s %s\n", common::fourccText(e->fourcc).c_str(), hostkit::fieldText(e->extension, 10).c_str(),
                    hostkit::fieldText(e->shortName, 64).c_str(), hostkit::fieldText(e->description, 128).c_str());
        std::printf("      audio: %s\n", codecList(e->audioCodecs).c_str());
        std::printf("      video: %s\n", codecList(e->videoCodecs).c_str());
    }
}

int runFormats(const std::vector<std::string>& args) {
    std::string pluginPath;
    bool verbose = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--plugin" && i + 1 < args.size())
            pluginPath = args[++i];
        else if (args[i] == "-v")
            verbose = true;
        else
            return usageError("unexpected argument '" + args[i] + "' for formats");
    }
    routeLog(verbose);
    Plugin plugin;
    if (!loadPlugin(plugin, pluginPath)) return 1;
    printTable("Single-stream formats (GetFileFormats):", plugin.singleStreamTable());
    printTable("Multi-stream formats (GetFileMultiStreamFormats):", plugin.multiStreamTable());
    return 0;
}

int runInspect(const std::vector<std::string>& args) {
    std::string path;
    bool check = false;
    for (const std::string& a : args) {
        if (a == "--check")
            check = true;
        else if (path.empty() && (a.empty() || a[0] != '-'))
            path = a;
        else
            return usageError("unexpected argument '" + a + "' for inspect");
    }
    if (path.empty()) return usageError("inspect needs a file");
    aviread::AviFile file = aviread::readAviFile(path);
    if (file.fileSize == 0 && !file.problems.empty() && file.problems[0].rfind("cannot open", 0) == 0) {
        std::fprintf(stderr, "mxmux: %s\n", file.problems[0].c_str());
        return 1;
    }
    aviread::describeAviFile(file, stdout);
    if (!check) return 0;
    std::vector<std::string> problems = aviread::checkAviFile(path);
    if (problems.empty()) {
        std::printf("check: no problems found\n");
        return 0;
    }
    std::printf("check: %zu problem%s\n", problems.size(), problems.size() == 1 ? "" : "s");
    for (const std::string& p : problems) std::printf("  %s\n", p.c_str());
    return 1;
}

bool parseStreamIndex(const std::string& text, int& index) {
    if (text == "none") {
        index = -1;
        return true;
    }
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 0 || v > 1000000) return false;
    index = int(v);
    return true;
}

int runMuxCommand(const std::vector<std::string>& args) {
    MuxOptions options;
    common::parseFourcc("AVI", options.fileFourcc);
    std::string pluginPath;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "-o") {
            if (!value(options.output)) return usageError("-o needs a file name");
        } else if (a == "--format") {
            if (!value(v) || !common::parseFourcc(v, options.fileFourcc)) return usageError("--format needs AVI, GAVI or DIVX");
        } else if (a == "--video" || a == "--audio") {
            int& index = a == "--video" ? options.choice.video : options.choice.audio;
            if (!value(v) || !parseStreamIndex(v, index)) return usageError(a + " needs a stream number or none");
        } else if (a == "--plugin") {
            if (!value(pluginPath)) return usageError("--plugin needs a path");
        } else if (a == "--multi") {
            options.multi = true;
        } else if (a == "-q") {
            options.quiet = true;
        } else if (a == "-v") {
            options.verbose = true;
        } else if (a == "-y" || a == "--overwrite") {
            options.overwrite = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return usageError("unknown option '" + a + "'");
        } else if (options.input.empty()) {
            options.input = a;
        } else {
            return usageError("more than one input ('" + options.input + "', '" + a + "')");
        }
    }
    if (options.input.empty()) return usageError("no input file");
    if (options.output.empty()) return usageError("no output file (-o OUT.avi)");
    routeLog(options.verbose);
    Plugin plugin;
    if (!loadPlugin(plugin, pluginPath)) return 1;
    return runMux(plugin, options);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (args[0] == "-h" || args[0] == "--help") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (args[0] == "--version") {
        std::printf("mxmux %s\n", MXQ_VERSION_STRING);
        return 0;
    }
    if (args[0] == "formats") return runFormats({args.begin() + 1, args.end()});
    if (args[0] == "inspect") return runInspect({args.begin() + 1, args.end()});
    if (args[0] == "repair") return runRepair({args.begin() + 1, args.end()});
    return runMuxCommand(args);
}
