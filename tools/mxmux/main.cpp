// mxmux: muxes media files into AVI through the mx_qorn plug-in, lists the
// plug-in's formats, and inspects and checks AVI files.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "tools/aviread/AviRead.h"
#include "tools/aviread/ProfileCheck.h"
#include "Error.h"
#include "Log.h"
#include "OutputFile.h"
#include "ReportFile.h"
#include "Repair.h"
#include "codecs/Encoders.h"
#include "codecs/KeyFrames.h"
#include "codecs/PlayerProfiles.h"
#include "common/FourccText.h"
#include "common/Utf.h"
#include "hostkit/Text.h"
#include "tools/report/ReportPage.h"
#include "tools/newfile/NewFile.h"

#ifdef MXMUX_JSON
#include "tools/report/Json.h"
#endif

#ifdef MXMUX_CONVERTS
#include "Mux.h"
#include "ProgressLines.h"
extern "C" {
#include <libavutil/rational.h>
}
#endif

#ifdef MXMUX_JSON
#include <nlohmann/json.hpp>
#endif

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

using namespace mxmux;

// The parts of a text made at compile time (literals, or arrays made as
// below), as one NUL-terminated array.
template <class T>
struct TextLength;
// N counts a literal's closing NUL, so N - 1 is the text alone. With the NUL counted, every part
// but the last would leave a NUL inside the joined text and cut it short for C functions.
template <size_t N>
struct TextLength<char[N]> : std::integral_constant<size_t, N - 1> {};
template <size_t N>
struct TextLength<std::array<char, N>> : std::integral_constant<size_t, N - 1> {};
template <size_t N>
constexpr std::string_view textOf(const char (&text)[N]) { return {text, N - 1}; }
template <size_t N>
constexpr std::string_view textOf(const std::array<char, N>& text) { return {text.data(), N - 1}; }

// Takes the parts by reference so that arrays keep their size in the type; a char pointer has no
// TextLength and does not compile. joined("ab", decimal<23>()) adds 2 + 2 + 1 and gives five
// chars: a, b, 2, 3, NUL.
template <class... T>
constexpr auto joined(const T&... parts) {
    // The braces fill the array with zeros. The loop below writes one char fewer than its size, so
    // the last one stays as the closing NUL.
    std::array<char, (TextLength<T>::value + ...) + 1> out{};
    size_t at = 0;
    for (std::string_view part : {textOf(parts)...})
        for (char c : part) out[at++] = c;
    return out;
}

// A number's decimal digits at compile time, for the usage to say a rule's
// number from where the rule is.
template <uint64_t V>
constexpr auto decimal() {
    // The count has to be a constant of its own because it sizes the array below. For 720 the loop
    // sees 720, then 72, and stops at 7, giving 3; for 0 it stops at once and gives 1, so zero
    // still prints a digit.
    constexpr size_t digits = [] {
        size_t n = 1;
        for (uint64_t v = V; v >= 10; v /= 10) ++n;
        return n;
    }();
    std::array<char, digits + 1> out{};
    uint64_t v = V;
    // Fills from the back, since the remainder by 10 yields the last digit first: 51 writes '1' at
    // index 1, then '5' at index 0. The NUL at index digits is never touched.
    for (size_t i = digits; i-- > 0; v /= 10) out[i] = char('0' + v % 10);
    return out;
}

// The defaults shown are computed from the constants in codecs, so a changed constant changes the
// help too. Each part must be a char array known at compile time. For the split size, one is added
// before the shift by 30, so that a limit one byte short of a whole number of binary gigabytes
// prints as that number and not as one less.
constexpr auto usageText = joined(
    "usage: mxmux INPUT -o OUT.avi [-y] [--format AVI|GAVI|DIVX] [--video N|none] [--audio N|none]\n"
    "             [--video-codec copy|h264|mpeg4] [--audio-codec copy|mp3|ac3|pcm] [--crf N] [--preset NAME]\n"
    "             [--video-bitrate RATE] [--audio-bitrate RATE] [--size WxH] [--fps RATE] [--threads N]\n"
    "             [--profile handheld|portable|home-theater|hdtv|none] [--split SIZE|none]\n"
    "             [--deinterlace auto|on|off] [--multi] [--json] [--progress FILE|-] [-q] [-v] [--plugin PATH]\n"
    "       mxmux formats [-v] [--plugin PATH]\n"
    "       mxmux inspect FILE.avi [--check] [--profile handheld|portable|home-theater|hdtv] [--json]\n"
    "                 [--report OUT.html [-y]]\n",
    repairUsage,
    "       mxmux --version\n"
    "\n"
    "  INPUT          the media file to read, or - for the standard input\n"
    "  -o FILE        the AVI file to write\n"
    "  -y             replace FILE when it exists (also --overwrite)\n"
    "  --format F     file format of the plug-in's table (default AVI)\n"
    "  --video N      input stream N as the video stream, or none (default: the first video stream)\n"
    "  --audio N      input stream N as the audio stream, or none (default: the first audio stream)\n"
    "  --video-codec C  copy the video, or encode it as h264 or mpeg4 (default: copy what the format\n"
    "                 carries, else h264, or mpeg4 for DIVX)\n"
    "  --audio-codec C  copy the audio, or encode it as mp3, ac3 or pcm (default: copy what the format\n"
    "                 carries, else ac3 for GAVI, mp3 otherwise)\n"
    "  --crf N        H.264 quality, 0-51, lower is better (default ", decimal<codecs::h264DefaultCrf>(), ")\n"
    "  --preset NAME  H.264 encoder preset, ultrafast to veryslow (default ", codecs::h264DefaultPreset, ")\n"
    "  --video-bitrate RATE, --audio-bitrate RATE  target bit rates, as 2M or 192k\n"
    "  --size WxH     scale the video to fit inside WxH, aspect kept (DIVX: ", decimal<codecs::divxBox.width>(), "x",
    decimal<codecs::divxBox.height>(), " unless given)\n"
    "  --fps RATE     the video's constant rate, as 25 or 30000/1001 (default: the input's nominal rate)\n"
    "  --threads N    threads for decoding and encoding (default: all cores)\n"
    "  --split SIZE   cut the output at key frames into files under SIZE (as 700M or 4G): OUT.avi,\n"
    "                 OUT-2.avi, ...; none: one file (DIVX: parts under ", decimal<((codecs::fat32MaxFileBytes + 1) >> 30)>(),
    "G unless given)\n"
    "  --profile NAME DIVX: the standalone players' profile the file keeps to (default home-theater),\n"
    "                 or none (no limits: quality first)\n"
    "  --deinterlace M  interlaced video in a transcode: auto deinterlaces for MPEG-4 Part 2 and keeps\n"
    "                 the fields for H.264 (default); on deinterlaces any; off keeps the fields as frames\n"
    "  --multi        drive the plug-in's multi-stream entry points\n"
    "  --json         the summary as one JSON document on standard output (docs/mxmux.md)\n"
    "  --progress FILE  progress as JSON lines to FILE (a FIFO too), or - for standard output\n"
    "  -q             no progress line and no summary\n"
    "  -v             the plug-in's log lines and libav's warnings on standard error\n"
    "  --plugin PATH  the plug-in library (default: libmx_qorn.so beside mxmux, or in ../ or ../lib)\n"
    "  --check        verify sizes, indexes and header totals; exit 1 listing each problem\n"
    "  --profile NAME with --check: also hold the file against a standalone player's profile\n"
    "  --json         inspect and repair: one JSON document on standard output instead of the text\n"
    "  --report OUT.html  inspect: also write a page that draws the file, its rates, buffer and findings\n");
// Plain pointer for fputs; it stays valid for the whole run because usageText has static storage.
const char* const usage = usageText.data();

#ifdef _WIN32
const char pluginName[] = "mx_qorn.dll";
#else
const char pluginName[] = "libmx_qorn.so";
#endif

// UTF-8 names: on Windows a narrow path would be read in the ANSI code page.
Error loadFrom(Plugin& plugin, const std::string& path) {
    if (plugin.load(std::filesystem::path(common::utf8ToUtf16(path)))) return {};
    return Error("cannot load the plug-in " + path + ": " + plugin.error());
}

// A path given with --plugin is the only one tried. Otherwise the first candidate that exists
// decides: when it fails to load, its error is returned and the later candidates are not tried, so
// a broken library is reported and not passed over.
Error loadPlugin(Plugin& plugin, const std::string& path) {
    if (!path.empty()) return loadFrom(plugin, path);
    std::string tried;
    for (const std::string& candidate : pluginCandidates()) {
        // With the error code argument, exists() reports a folder that cannot be searched as false
        // instead of throwing, and the search goes on to the next candidate.
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::path(common::utf8ToUtf16(candidate)), ec))
            return loadFrom(plugin, candidate);
        tried += "\n  " + candidate;
    }
    // Reached only when no candidate existed, so the list names every place that was looked in,
    // one to a line.
    return Error(std::string(pluginName) + " not found (give --plugin PATH); looked for:" + tried);
}

// The list ends at an entry whose fourcc is 0. A null list and one that ends at once both give
// "none".
std::string codecList(const CodecListEntry* list) {
    std::string text;
    for (; list && list->fourcc; ++list) {
        // The separator goes in only once there is text before it, so two entries, the second with
        // flag 2, read as 'abcd', 'efgh' (flag 2).
        text += (text.empty() ? "" : ", ") + std::string("'") + common::fourccText(list->fourcc) + "'";
        if (list->flag) text += " (flag " + std::to_string(list->flag) + ")";
    }
    return text.empty() ? "none" : text;
}

// Like the codec lists inside it, the table ends at an entry with fourcc 0; a null table prints
// its title and nothing else.
void printTable(const char* title, const FileFormatDesc* table) {
    std::printf("%s\n", title);
    for (const FileFormatDesc* e = table; e && e->fourcc; ++e) {
        // The strings made here are temporaries that live until the printf call is over, so the
        // c_str() pointers are good for this call but must not be kept.
        std::printf("  '%s'  %-6s %-6s %s\n", common::fourccText(e->fourcc).c_str(), hostkit::fieldText(e->extension, 10).c_str(),
                    hostkit::fieldText(e->shortName, 64).c_str(), hostkit::fieldText(e->description, 128).c_str());
        std::printf("      audio: %s\n", codecList(e->audioCodecs).c_str());
        std::printf("      video: %s\n", codecList(e->videoCodecs).c_str());
    }
}

// Gets the arguments after the word "formats". A --plugin with nothing behind it fails the first
// test and ends in the usage error with the other unknown arguments.
Error runFormats(const std::vector<std::string>& args) {
    std::string pluginPath;
    bool verbose = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--plugin" && i + 1 < args.size())
            pluginPath = args[++i];
        else if (args[i] == "-v")
            verbose = true;
        else
            return Error::usage("unexpected argument '" + args[i] + "' for formats");
    }
    // The log's route is set before the library is loaded, so lines written while it loads already
    // follow -v.
    routeLog(verbose);
#ifdef _WIN32
    // The plug-in logs through ZQ_Log.dll, to standard error unless told
    // otherwise: as on Linux, its lines are shown only with -v.
    if (!verbose && GetEnvironmentVariableW(L"ZQ_LOG_FILE", nullptr, 0) == 0) SetEnvironmentVariableW(L"ZQ_LOG_FILE", L"NUL");
#endif
    // Stays in scope through both printouts, which read the tables it hands out.
    Plugin plugin;
    if (Error e = loadPlugin(plugin, pluginPath)) return e;
    printTable("Single-stream formats (GetFileFormats):", plugin.singleStreamTable());
    printTable("Multi-stream formats (GetFileMultiStreamFormats):", plugin.multiStreamTable());
    return {};
}

// One line when the file passes, else a count and one line per violation.
bool printProfileCheck(const aviread::ProfileReport& report, const codecs::PlayerProfile& profile) {
    // The line is built up in one string: a file with two violations gives "profile hdtv: 2
    // violations", then the summary in brackets if there is one.
    std::string head = "profile " + std::string(profile.name) + ": ";
    if (report.violations.empty()) {
        head += "passes";
        if (!report.summary.empty()) head += " (" + report.summary + ")";
        std::printf("%s\n", head.c_str());
        return true;
    }
    size_t n = report.violations.size();
    head += std::to_string(n) + (n == 1 ? " violation" : " violations");
    if (!report.summary.empty()) head += " (" + report.summary + ")";
    std::printf("%s\n", head.c_str());
    for (const std::string& v : report.violations) std::printf("  %s\n", v.c_str());
    return false;
}

// Without --profile the page draws an MPEG-4 Part 2 video's buffer under
// the profile DIVX files keep to by default.
bool reportsDefaultProfile(const aviread::AviFile& file) {
    // The first video stream settles the answer and later ones are not looked at. Either the
    // stream header's handler or the format's compression is enough; the format is tested first
    // because it may be absent. A file without video gives false.
    for (const aviread::Stream& s : file.streams)
        if (s.isVideo())
            return codecs::isMpeg4Part2(s.strh.fccHandler) || (s.video && codecs::isMpeg4Part2(s.video->biCompression));
    return false;
}

// A check that finds problems fails with nothing more to say: the lines
// are on standard output.
Error runInspect(const std::vector<std::string>& args) {
    std::string path, page;
    bool check = false, json = false, overwrite = false;
    const codecs::PlayerProfile* profile = nullptr;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--check") {
            check = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--report") {
            // A second --report is refused here because page is already set, so one run writes one
            // page at most.
            if (i + 1 >= args.size() || !page.empty()) return Error::usage("--report needs one file name");
            page = args[++i];
        } else if (a == "-y" || a == "--overwrite") {
            overwrite = true;
        } else if (a == "--profile") {
            // An unknown name gives null and is refused, so after the loop a non-null profile
            // means that the user named one. A repeated --profile replaces the one before.
            if (i + 1 >= args.size() || !(profile = codecs::findPlayerProfile(args[++i])))
                return Error::usage("--profile needs handheld, portable, home-theater or hdtv");
        } else if (path.empty() && (a.empty() || a[0] != '-')) {
            // The first argument without a dash is the file. A second one fails the path.empty()
            // test and is refused below, and so is a lone "-", since inspect does not read the
            // standard input.
            path = a;
        } else {
            return Error::usage("unexpected argument '" + a + "' for inspect");
        }
    }
    if (path.empty()) return Error::usage("inspect needs a file");
    // Options that depend on each other are checked after the loop, so their order on the command
    // line does not matter.
    if (profile && !check && page.empty()) return Error::usage("--profile goes with --check or --report");
    if (overwrite && page.empty()) return Error::usage("-y goes with --report");
    if (json && !jsonBuilt) return noJson();
    // Asked before the AVI file is read, so a page that may not be written stops the command
    // before anything is printed.
    if (!page.empty())
        if (Error e = refuseReport(page, path, overwrite)) return e;
    aviread::AviFile file = aviread::readAviFile(path);
    // Relies on readAviFile leaving at least one problem whenever it could not open the file.
    if (!file.opened) return Error(file.problems[0]);
    // The page shows what the check finds, asked for or not, and the
    // buffer under the profile asked for, or the default one for MPEG-4
    // Part 2; the file is held to a profile once, for the check and the page.
    const codecs::PlayerProfile* drawn = profile;
    // From here on, drawn is the profile the page uses and profile the one the user asked for.
    // Only the second may change the exit status; the default one just gives the page something to
    // draw.
    if (!drawn && !page.empty() && reportsDefaultProfile(file))
        drawn = codecs::findPlayerProfile(codecs::defaultPlayerProfile);
    std::optional<aviread::ProfileReport> profileReport;
    // Since drawn starts out as profile, profileReport holds a value whenever profile is set. The
    // places below that dereference it after testing profile depend on that.
    if (drawn) profileReport = aviread::checkProfile(file, *drawn);
    // Moves the profile report out into the page, so it may be called once at most, and only after
    // the last use of profileReport. Both branches below call it as their last step before
    // returning.
    auto writePage = [&](std::vector<std::string> problems) -> Error {
        // Standard output is buffered when it goes to a file or a pipe; flushing puts the text
        // already printed ahead of any message about the page.
        std::fflush(stdout);
        // The fourth value tells the page whether its profile was asked for or is the default.
        report::PageFacts facts{&file, std::move(problems), drawn, profile != nullptr,
                                profileReport ? std::move(*profileReport) : aviread::ProfileReport{}};
        return writeReport(page, report::reportPage(facts), overwrite);
    };
#ifdef MXMUX_JSON
    if (json) {
        std::optional<aviread::CheckResult> problems;
        // Filled only with --check. Otherwise inspectJson gets a null pointer, which keeps "not
        // checked" apart from "checked, nothing found".
        if (check) problems = aviread::checkAviFileFully(file);
        // Null unless --profile was given, even if the default profile was checked for the page,
        // so violations of the default neither enter the document nor fail the run.
        const aviread::ProfileReport* report = profile ? &*profileReport : nullptr;
        std::fputs(report::documentText(report::inspectJson(file, problems ? &*problems : nullptr, profile, report))
                       .c_str(),
                   stdout);
        bool passed = !problems || problems->sentences.empty();
        if (report) passed = report->violations.empty() && passed;
        // The document is already printed by now. If the page cannot be written, that error is
        // returned in place of the check's result.
        if (!page.empty())
            if (Error e = writePage(problems ? problems->sentences : aviread::checkAviFile(file))) return e;
        return passed ? Error() : Error::silent();
    }
#endif
    aviread::describeAviFile(file, stdout);
    std::vector<std::string> problems;
    // The page needs the findings even without --check, but they are then neither printed here nor
    // counted in passed.
    if (check || !page.empty()) problems = aviread::checkAviFile(file);
    bool passed = true;
    if (check) {
        if (problems.empty()) {
            std::printf("check: no problems found\n");
        } else {
            std::printf("check: %zu problem%s\n", problems.size(), problems.size() == 1 ? "" : "s");
            for (const std::string& p : problems) std::printf("  %s\n", p.c_str());
        }
        passed = problems.empty();
        // printProfileCheck stands on the left of && because it also prints. The other way round,
        // a file that failed the first check would never get its profile lines.
        if (profile) passed = printProfileCheck(*profileReport, *profile) && passed;
    }
    // The list is moved into the page, so this has to stay after the printing above.
    if (!page.empty())
        if (Error e = writePage(std::move(problems))) return e;
    return passed ? Error() : Error::silent();
}

#ifdef MXMUX_CONVERTS
// "192k", "2M", "800000": bits a second.
bool parseBitrate(const std::string& text, int64_t& rate) {
    // strtod stops at the first character that is not part of the number, so "192k" gives 192 with
    // "k" left over, and 192 * 1e3 = 192000. Writing the test as !(v > 0) refuses NaN along with
    // zero and negatives.
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str() || !(v > 0)) return false;
    std::string unit = end;
    // An unknown suffix gives scale 0, which the next line refuses; so does a rate under 1000 or
    // over 1e9, which also keeps the cast to an integer in range.
    double scale = unit.empty() ? 1 : unit == "k" || unit == "K" ? 1e3 : unit == "M" || unit == "m" ? 1e6 : 0;
    if (!scale || v * scale < 1000 || v * scale > 1e9) return false;
    rate = int64_t(v * scale);
    return true;
}

// Both bounds are allowed values. Text left after the number is refused, and a number too big for
// long is clamped by strtol to its limit, which is beyond the int bounds or caught by them. value
// changes only on success.
bool parseInt(const std::string& text, int low, int high, int& value) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < low || v > high) return false;
    value = int(v);
    return true;
}

// "720x576" splits at the first x into 720 and 576. In "720x576x2" the second part is "576x2",
// which parseInt refuses. width may already be set when the height fails, so the results count
// only when this returns true.
bool parseSize(const std::string& text, int& width, int& height) {
    size_t x = text.find('x');
    return x != std::string::npos && parseInt(text.substr(0, x), 16, 16384, width) &&
           parseInt(text.substr(x + 1), 16, 16384, height);
}

// A fraction is taken as its two whole numbers, so 30000/1001 stays exact. A plain number goes
// through av_d2q, which finds a near fraction: 25 gives 25/1 and 23.976 gives 2997/125.
bool parseRate(const std::string& text, AVRational& rate) {
    size_t slash = text.find('/');
    if (slash != std::string::npos) {
        int num = 0, den = 0;
        if (!parseInt(text.substr(0, slash), 1, 1000000, num) || !parseInt(text.substr(slash + 1), 1, 1000000, den))
            return false;
        rate = av_make_q(num, den);
    } else {
        char* end = nullptr;
        double v = std::strtod(text.c_str(), &end);
        if (text.empty() || *end || !(v > 0)) return false;
        rate = av_d2q(v, 1001000);
    }
    // Checks the value, not the parts: "1/2" has two valid numbers but is 0.5 frames a second and
    // is refused.
    return av_q2d(rate) >= 1 && av_q2d(rate) <= 1000;
}

// --split: bytes with K, M or G (binary multiples), 1M at least, or none.
bool parseSplit(const std::string& text, int64_t& bytes) {
    // 0 stands for no splitting; a real size cannot collide with it because anything under 1M is
    // refused below.
    if (text == "none") {
        bytes = 0;
        return true;
    }
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    std::string unit = end;
    double scale = unit.empty() ? 1 : unit == "K" || unit == "k" ? 1024.0 : unit == "M" || unit == "m" ? 1048576.0
                                    : unit == "G" || unit == "g" ? 1073741824.0 : 0;
    // "700M" gives 700 * 1048576 = 734003200, while "512K" gives 524288 and is too small. The
    // negated >= also refuses NaN, and the upper bound keeps the cast to int64_t in range.
    if (text.empty() || !scale || !(v * scale >= 1048576.0) || v * scale > 1e15) return false;
    bytes = int64_t(v * scale);
    return true;
}

// -1 stands for "none". Typing -1 does not work, as negative numbers are refused.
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

// How a run ended, for programs: 1 with the output written is a damaged
// input's; 1 without, nothing written.
const char* resultOf(const Error& e, const MuxReport& report) {
    // The order matters: a usage error is named as such first, and only for other failures does
    // report.written tell damaged from failed.
    return !e ? "done" : e.status() == 2 ? "usage" : report.written ? "damaged" : "failed";
}

// Parses the options, checks them together, loads the plug-in, opens the progress output and then
// runs the mux. options and report belong to the caller and are filled on the way, so after an
// early return they still hold what was read up to then.
Error runMuxCommand(const std::vector<std::string>& args, MuxOptions& options, MuxReport& report) {
    // Set before the loop so that a --format overwrites it.
    common::parseFourcc("AVI", options.fileFourcc);
    std::string pluginPath;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument whatever it looks like, even one with a leading dash, and moves
        // i past it so the loop does not read it as an option. At the end of the list it returns
        // false and leaves out alone.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "-o") {
            if (!value(options.output)) return Error::usage("-o needs a file name");
        } else if (a == "--format") {
            if (!value(v) || !common::parseFourcc(v, options.fileFourcc)) return Error::usage("--format needs AVI, GAVI or DIVX");
        } else if (a == "--video" || a == "--audio") {
            // A reference to the chosen field, so one branch serves both options; the bit rates
            // below do the same.
            int& index = a == "--video" ? options.choice.video : options.choice.audio;
            if (!value(v) || !parseStreamIndex(v, index)) return Error::usage(a + " needs a stream number or none");
        } else if (a == "--video-codec") {
            if (!value(v) || (v != "copy" && v != "h264" && v != "mpeg4"))
                return Error::usage("--video-codec needs copy, h264 or mpeg4");
            options.convert.videoCodec = v;
        } else if (a == "--audio-codec") {
            if (!value(v) || (v != "copy" && v != "mp3" && v != "ac3" && v != "pcm"))
                return Error::usage("--audio-codec needs copy, mp3, ac3 or pcm");
            options.convert.audioCodec = v;
        } else if (a == "--crf") {
            if (!value(v) || !parseInt(v, 0, 51, options.convert.crf)) return Error::usage("--crf needs a number from 0 to 51");
        } else if (a == "--preset") {
            static const char* const presets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                                  "medium",    "slow",      "slower",   "veryslow", "placebo"};
            if (!value(v) || std::find(std::begin(presets), std::end(presets), v) == std::end(presets))
                return Error::usage("--preset needs one of ultrafast, superfast, veryfast, faster, fast, medium, slow, "
                                  "slower, veryslow, placebo");
            options.convert.preset = v;
        } else if (a == "--video-bitrate" || a == "--audio-bitrate") {
            int64_t& rate = a == "--video-bitrate" ? options.convert.videoBitrate : options.convert.audioBitrate;
            if (!value(v) || !parseBitrate(v, rate)) return Error::usage(a + " needs a bit rate such as 192k or 2M");
        } else if (a == "--size") {
            if (!value(v) || !parseSize(v, options.convert.width, options.convert.height))
                return Error::usage("--size needs WIDTHxHEIGHT, such as 720x576");
        } else if (a == "--fps") {
            if (!value(v) || !parseRate(v, options.convert.fps))
                return Error::usage("--fps needs a rate such as 25 or 30000/1001");
        } else if (a == "--threads") {
            if (!value(v) || !parseInt(v, 1, 256, options.convert.threads)) return Error::usage("--threads needs a number from 1 to 256");
        } else if (a == "--split") {
            if (!value(v) || !parseSplit(v, options.split))
                return Error::usage("--split needs a size such as 700M or 4G (1M at least), or none");
        } else if (a == "--profile") {
            if (!value(v) || (v != "none" && !codecs::findPlayerProfile(v)))
                return Error::usage("--profile needs handheld, portable, home-theater, hdtv or none");
            options.convert.profile = v;
        } else if (a == "--deinterlace") {
            if (!value(v) || (v != "auto" && v != "on" && v != "off"))
                return Error::usage("--deinterlace needs auto, on or off");
            options.convert.deinterlace = v == "auto" ? "" : v;
        } else if (a == "--plugin") {
            if (!value(pluginPath)) return Error::usage("--plugin needs a path");
        } else if (a == "--multi") {
            options.multi = true;
        } else if (a == "--json") {
            options.json = true;
        } else if (a == "--progress") {
            if (!value(options.progress) || options.progress.empty()) return Error::usage("--progress needs a file, or -");
        } else if (a == "-q") {
            options.quiet = true;
        } else if (a == "-v") {
            options.verbose = true;
        } else if (a == "-y" || a == "--overwrite") {
            options.overwrite = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            // A lone "-" is let through as the input's name. An empty argument is let through too,
            // but leaves options.input empty and so ends in "no input file" unless a name follows.
            return Error::usage("unknown option '" + a + "'");
        } else if (options.input.empty()) {
            options.input = a;
        } else {
            return Error::usage("more than one input ('" + options.input + "', '" + a + "')");
        }
    }
    if (options.input.empty()) return Error::usage("no input file");
    if (options.output.empty()) return Error::usage("no output file (-o OUT.avi)");
#ifndef MXMUX_JSON
    if (options.json || !options.progress.empty())
        return Error("this build has no JSON output (--json, --progress): it was built without nlohmann/json", 2);
#endif
    // Both would share one stream, and the JSON document would be mixed with the progress lines.
    if (options.json && options.progress == "-")
        return Error::usage("--json and --progress - both write to standard output; give --progress a file");
    routeLog(options.verbose);
    Plugin plugin;
    // Loaded before the progress output is opened, so a missing plug-in does not leave a progress
    // file behind.
    if (Error e = loadPlugin(plugin, pluginPath)) return e;
    ProgressLines progress;
    if (!options.progress.empty()) {
        if (Error e = progress.open(options.progress, options.input, options.output, options.overwrite)) return e;
        // Points at a local of this function, so it is good only until the return. The caller
        // reads just written, files and summary from the report afterwards.
        report.progress = &progress;
    }
    Error e = runMux(plugin, options, report);
    // Reached for failed muxes as well as good ones, so a reader of the progress lines learns how
    // the run ended. Returns further up come before any mux has started.
    progress.end(resultOf(e, report), e.status());
    return e;
}

// The mux, and with --json its document on standard output, for a failure
// too (a usage error included): the reason, the exit status, and the
// summary when the output was written.
Error runMuxCommand(const std::vector<std::string>& args) {
    MuxOptions options;
    MuxReport report;
    Error e = runMuxCommand(args, options, report);
#ifdef MXMUX_JSON
    // Looks in the arguments and not at options.json, because parsing stops at the first bad
    // option: with "--crf 99 --json" the flag is never reached, yet the error must still come out
    // as JSON.
    if (std::find(args.begin(), args.end(), "--json") != args.end()) {
        using json = nlohmann::ordered_json;
        // The ordered kind keeps keys as they were added, so the document starts with command,
        // result and exit_status.
        json doc;
        doc["command"] = "mux";
        doc["result"] = resultOf(e, report);
        doc["exit_status"] = e.status();
        // An error whose own reason is empty falls back on the last one told. The next line also
        // tests e, so a successful run gets null even if something was told on the way.
        const std::string& reason = e.reason().empty() ? Error::lastTold() : e.reason();
        doc["reason"] = e && !reason.empty() ? json(reason) : json(nullptr);
        doc["input"] = options.input;
        doc["output"] = options.output;
        // The summary's entries go in at the top level beside the keys above, and one with the
        // same name would replace it. Without a written output only the list of files is given.
        if (report.written)
            for (auto& [key, value] : report.summary.items()) doc[key] = value;
        else
            doc["files"] = report.files;
        // Names need not be UTF-8 (the input's): replaced, not refused.
        std::printf("%s\n", doc.dump(2, ' ', false, json::error_handler_t::replace).c_str());
    }
#endif
    return e;
}
#else
Error runMuxCommand(const std::vector<std::string>&) {
    // Status 2, the same as a usage error.
    return Error("this build cannot convert media files: it was built without libav "
                 "(it inspects, checks and repairs AVI files)", 2);
}
#endif

// Each command's failure comes back here to be said.
Error run(const std::vector<std::string>& args) {
    // Comes before any command is picked, so signals are settled by the time a command creates a
    // file.
    newfile::settleSignals();
    if (args.empty()) {
        std::fputs(usage, stderr);
        // No arguments counts as a mistake: the usage goes to standard error with status 2. Asked
        // for with --help, it goes to standard output and the run succeeds.
        return Error::silent(2);
    }
    if (args[0] == "-h" || args[0] == "--help") {
        std::fputs(usage, stdout);
        return {};
    }
    if (args[0] == "--version") {
        std::printf("mxmux %s\n", MXQ_VERSION_STRING);
        return {};
    }
    // Command words count only as the first argument, and the command gets the rest without the
    // word. An input file that has such a name can be given as ./formats.
    if (args[0] == "formats") return runFormats({args.begin() + 1, args.end()});
    if (args[0] == "inspect") return runInspect({args.begin() + 1, args.end()});
    if (args[0] == "repair") return runRepair({args.begin() + 1, args.end()});
    // The mux has no command word, so it gets the whole list, first argument included.
    return runMuxCommand(args);
}

}  // namespace

#ifdef _WIN32
namespace {
// Global because an atexit handler takes no arguments and has to find the old code page by itself.
UINT consoleCodePage = 0;
void restoreConsole() { SetConsoleOutputCP(consoleCodePage); }
}  // namespace

// The arguments as UTF-16, and the console shown the UTF-8 that is printed.
int wmain(int argc, wchar_t** argv) {
    consoleCodePage = GetConsoleOutputCP();
    // 0 means the code page could not be read, as without a console. The handler is registered
    // only after the change has worked, so the exit never sets a code page that was not replaced.
    if (consoleCodePage != 0 && consoleCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) std::atexit(restoreConsole);
    std::vector<std::string> args;
    // Starts at 1 to leave out the program's name. The cast works because wchar_t is 16 bits wide
    // on Windows and holds UTF-16.
    for (int i = 1; i < argc; ++i) args.push_back(common::utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
    return run(args).tell().status();
}
#else
// The error that run returns is told here, in one place, and its status becomes the exit status of
// the process.
int main(int argc, char** argv) { return run({argv + 1, argv + argc}).tell().status(); }
#endif
