// A host for the built plug-in, for Linux (libmx_qorn.so) and Windows
// (mx_qorn.dll): it loads the library, takes the two exports and drives one
// list of scenarios through the table slots only, as a real host does. Every
// output file is hashed and reported, so the two builds can be compared; the
// log lines go to the log library, with a marker line per scenario.
//
//   mx_scenarios <plug-in library> <output folder> [--skip-large | --keep-large]
//
// The output folder becomes the working folder and file names are relative,
// so the log lines (which name the files) are the same on both systems.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <mx_qorn/mx_qorn.h>

#include "Scenarios.h"
#include "common/FourccText.h"
#include "common/Utf.h"
#include "hostkit/Plugin.h"
#include "hostkit/Text.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace scenarios {

#ifdef _WIN32
namespace {
const wchar_t* w(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
}  // namespace
std::FILE* openForReading(const std::u16string& name) { return _wfopen(w(name), L"rb"); }
bool removeName(const std::u16string& name) { return _wremove(w(name)) == 0; }
bool makeFolder(const std::u16string& name) { return CreateDirectoryW(w(name), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS; }
#else
std::FILE* openForReading(const std::u16string& name) { return std::fopen(common::utf16ToUtf8(name).c_str(), "rb"); }
bool removeName(const std::u16string& name) { return std::remove(common::utf16ToUtf8(name).c_str()) == 0; }
bool makeFolder(const std::u16string& name) { return mkdir(common::utf16ToUtf8(name).c_str(), 0777) == 0 || errno == EEXIST; }
#endif

}  // namespace scenarios

namespace {

using hostkit::mxq;
using namespace scenarios;


// A fast 64-bit hash over four lanes: for telling two outputs apart, not
// for security. Both systems compute it from the file as read back.
struct Hasher {
    static constexpr uint64_t p1 = 0x9E3779B185EBCA87ull, p2 = 0xC2B2AE3D27D4EB4Full;
    uint64_t lanes[4] = {p1, p2, ~p1, ~p2};
    uint64_t length = 0;
    uint8_t tail[32];
    size_t tailLength = 0;

    static uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
    static uint64_t load(const uint8_t* p) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
        return v;
    }
    void block(const uint8_t* p) {
        for (int i = 0; i < 4; ++i) lanes[i] = rotl(lanes[i] ^ (load(p + 8 * i) * p2), 31) * p1;
    }
    void update(const uint8_t* p, size_t n) {
        length += n;
        if (tailLength) {
            while (tailLength < 32 && n) tail[tailLength++] = *p++, --n;
            if (tailLength < 32) return;
            block(tail);
            tailLength = 0;
        }
        for (; n >= 32; p += 32, n -= 32) block(p);
        std::memcpy(tail, p, n);
        tailLength = n;
    }
    static uint64_t mix(uint64_t h) {
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 33);
    }
    uint64_t finish() const {
        uint64_t h = length * p1;
        for (uint64_t lane : lanes) h = mix(h ^ lane) * p2;
        for (size_t i = 0; i < tailLength; ++i) h = mix(h ^ tail[i]) + i;
        return mix(h);
    }
};

// ------------------------------------------------------------------------
// Reports

std::string hex(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, v);
    return text;
}

bool hashFile(const std::u16string& name, uint64_t& size, uint64_t& hash) {
    std::FILE* f = openForReading(name);
    if (!f) return false;
    Hasher h;
    std::vector<uint8_t> buffer(size_t(4) << 20);
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) h.update(buffer.data(), n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    size = h.length;
    hash = h.finish();
    return ok;
}

int seekTo(std::FILE* f, uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(f, int64_t(offset), SEEK_SET);
#else
    return fseeko(f, off_t(offset), SEEK_SET);
#endif
}

// Report fields show fourccs byte for byte, as the tables hold them.
std::string fourccText(uint32_t v) { return common::fourccText(v, common::FourccText::raw); }

std::string utf8(const std::u16string& text) { return common::utf16ToUtf8(text); }

// The file's top-level RIFF forms ("AVI AVIX AVIX ..."), walked by their
// sizes: 64-bit offsets past 4 GiB, read back through the system's own calls.
std::string riffForms(const std::u16string& name) {
    std::FILE* f = openForReading(name);
    if (!f) return "?";
    std::string forms;
    uint64_t at = 0;
    uint8_t header[12];
    while (seekTo(f, at) == 0 && std::fread(header, 1, 12, f) == 12) {
        uint32_t size = uint32_t(header[4]) | uint32_t(header[5]) << 8 | uint32_t(header[6]) << 16 |
                        uint32_t(header[7]) << 24;
        uint32_t id = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                      uint32_t(header[3]) << 24;
        uint32_t form = uint32_t(header[8]) | uint32_t(header[9]) << 8 | uint32_t(header[10]) << 16 |
                        uint32_t(header[11]) << 24;
        if (!forms.empty()) forms += ',';
        if (id == MXQ_FOURCC('R', 'I', 'F', 'F')) {
            std::string text = fourccText(form);
            forms += text.substr(0, text.find_last_not_of(' ') + 1);  // "AVI", one report field
        } else {  // not a RIFF form: named in brackets, and the walk goes on
            forms += '[';
            forms += fourccText(id);
            forms += ']';
        }
        at += 8 + uint64_t(size) + (size & 1);
    }
    std::fclose(f);
    return forms.empty() ? "-" : forms;
}

// What a host reads from the tables: names, codec lists, the slots' presence.
void reportTable(const char* title, const FileFormatDesc* table) {
    for (const FileFormatDesc* e = table; e->fourcc; ++e) {
        std::printf("%s [%s] %s %s \"%s\" audio:", title, fourccText(e->fourcc).c_str(),
                    hostkit::fieldText(e->extension, 10).c_str(), hostkit::fieldText(e->shortName, 64).c_str(),
                    hostkit::fieldText(e->description, 128).c_str());
        for (const CodecListEntry* a = e->audioCodecs; a->fourcc; ++a)
            std::printf(" [%s]%u", fourccText(a->fourcc).c_str(), a->flag);
        std::printf(" video:");
        for (const CodecListEntry* v = e->videoCodecs; v->fourcc; ++v) std::printf(" [%s]", fourccText(v->fourcc).c_str());
        std::printf(" slots:");
        for (int i = 0; i < 8; ++i) {
            if (i == 7 && e->slots[i].value == 1)
                std::printf(" 1");
            else
                std::printf(" %c", e->slots[i].raw ? 'f' : '-');
        }
        std::printf("\n");
    }
}

// keepLarge: the large outputs stay too, for readers to try after the run.
int run(hostkit::Plugin& plugin, bool skipLarge, bool keepLarge) {
    hostkit::LogMessageFunc logMessage = nullptr;
    hostkit::LogFormatFunc logFormat = nullptr;
    if (!plugin.logFunctions(logMessage, logFormat)) return 1;
    logMessage(mxq(u"scenarios: start"));
    Context c;
    plugin.takeTables();
    c.single = plugin.singleStreamTable();
    c.multi = plugin.multiStreamTable();
    if (!c.single || !c.multi) {
        std::printf("the exports returned no table\n");
        return 1;
    }
    reportTable("single", c.single);
    reportTable("multi", c.multi);

    bool failed = false;
    for (const Scenario& s : all) {
        if (s.large && skipLarge) continue;
        logFormat(mxq(u"== scenario %ls"), s.name);
        c.outputs.clear();
        c.failed = false;
        s.run(c);
        std::string name = utf8(s.name);
        if (c.failed) {
            std::printf("%s: FAILED\n", name.c_str());
            failed = true;
        }
        for (const auto& out : c.outputs) {
            uint64_t size = 0, hash = 0;
            if (!hashFile(out, size, hash)) {
                std::printf("%s %s: missing\n", name.c_str(), utf8(out).c_str());
                continue;  // a refused file; the log tells
            }
            std::printf("%s %s %" PRIu64 " %s %s\n", name.c_str(), utf8(out).c_str(), size, hex(hash).c_str(),
                        riffForms(out).c_str());
            if (!s.keep && !(s.large && keepLarge) && !removeName(out)) {
                std::printf("%s: cannot remove %s\n", name.c_str(), utf8(out).c_str());
                failed = true;
            }
        }
        std::fflush(stdout);
    }
    logMessage(mxq(u"scenarios: end"));
    return failed ? 1 : 0;
}

// The library and its exports; the tables come once the log has its first line.
bool open(hostkit::Plugin& plugin, const std::filesystem::path& path) {
    if (plugin.open(path)) return true;
    if (plugin.failure() == hostkit::Plugin::Failure::library)
        std::fprintf(stderr, "%s failed: %s\n", hostkit::Plugin::loaderName(), plugin.error().c_str());
    return false;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: mx_scenarios <mx_qorn.dll> <output folder> [--skip-large | --keep-large]\n");
        return 2;
    }
    bool skipLarge = argc > 3 && std::wcscmp(argv[3], L"--skip-large") == 0;
    bool keepLarge = argc > 3 && std::wcscmp(argv[3], L"--keep-large") == 0;
    // Full path first: the working folder changes next.
    wchar_t full[MAX_PATH * 4];
    if (!GetFullPathNameW(argv[1], DWORD(sizeof full / sizeof full[0]), full, nullptr)) return 2;
    hostkit::Plugin plugin;
    if (!open(plugin, full)) return 1;
    if (!SetCurrentDirectoryW(argv[2])) {
        std::fprintf(stderr, "cannot enter the output folder\n");
        return 2;
    }
    return run(plugin, skipLarge, keepLarge);
}
#else
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: mx_scenarios <libmx_qorn.so> <output folder> [--skip-large | --keep-large]\n");
        return 2;
    }
    bool skipLarge = argc > 3 && std::strcmp(argv[3], "--skip-large") == 0;
    bool keepLarge = argc > 3 && std::strcmp(argv[3], "--keep-large") == 0;
    char* full = realpath(argv[1], nullptr);
    if (!full) return 2;
    hostkit::Plugin plugin;
    bool loaded = open(plugin, full);
    std::free(full);
    if (!loaded) return 1;
    if (chdir(argv[2]) != 0) {
        std::fprintf(stderr, "cannot enter the output folder\n");
        return 2;
    }
    return run(plugin, skipLarge, keepLarge);
}
#endif
