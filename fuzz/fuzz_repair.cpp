// mxmux repair on bytes from anywhere: the examination, then the repair of
// a copy in place and into a new file (-o). What repair completes must pass
// the structural check and be whole to a second examination, and be the
// same file both ways; what it finds whole must pass the check too; what it
// refuses or finds whole it must leave byte for byte as it was (but for the
// nBlockAlign of a whole file, which it may raise to the largest chunk); and the
// examination must have said the same. The files live in memory (memfd
// and /dev/shm).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/aviread/AviRead.h"
#include "MemoryFile.h"
#include "tools/recovery/Recovery.h"

namespace {

using Verdict = recovery::RecoveryReport::Verdict;

const char* verdictText(Verdict v) {
    switch (v) {
        case Verdict::repaired: return "repaired";
        case Verdict::whole: return "whole";
        case Verdict::refused: return "refused";
        case Verdict::failed: return "failed";
    }
    return "?";
}

[[noreturn]] void fault(const std::string& what, const recovery::RecoveryReport& r, const std::vector<std::string>& lines = {}) {
    std::fprintf(stderr, "fuzz_repair: %s (verdict %s: %s)\n", what.c_str(), verdictText(r.verdict), r.reason.c_str());
    for (const std::string& line : lines) std::fprintf(stderr, "  %s\n", line.c_str());
    std::abort();
}

// The new file of -o: repair writes a temporary file beside it and renames
// it into place, which needs a real folder; /dev/shm is memory as well.
class NewFile {
public:
    NewFile() {
        char folder[] = "/dev/shm/fuzz_repair.XXXXXX";
        if (!::mkdtemp(folder)) {
            std::perror("mkdtemp");
            std::abort();
        }
        folder_ = folder;
        path_ = folder_ + "/out.avi";
        path16_.assign(path_.begin(), path_.end());
    }
    ~NewFile() {
        ::unlink(path_.c_str());
        ::rmdir(folder_.c_str());
    }
    const char16_t* path16() const { return path16_.c_str(); }
    void clear() { ::unlink(path_.c_str()); }
    // Anything in the folder but the new file: a temporary file left behind.
    bool strayFiles() const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, ec))
            if (entry.path().filename() != "out.avi") return true;
        return false;
    }
    std::vector<uint8_t> contents() const {
        std::vector<uint8_t> bytes;
        if (std::FILE* f = std::fopen(path_.c_str(), "rb")) {
            uint8_t block[65536];
            for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.insert(bytes.end(), block, block + n);
            std::fclose(f);
        }
        return bytes;
    }

private:
    std::string folder_, path_;
    std::u16string path16_;
};

// A whole file's one change: its audio nBlockAlign, two bytes, raised.
bool onlyBlockAlignMended(const uint8_t* before, const std::vector<uint8_t>& after, const recovery::RecoveryReport& r) {
    std::vector<size_t> changed;
    for (size_t i = 0; i < after.size() && changed.size() <= 2; ++i)
        if (after[i] != before[i]) changed.push_back(i);
    if (changed.empty() || changed.size() > 2 || changed.back() - changed.front() > 1) return false;
    for (size_t p : {changed.front() ? changed.front() - 1 : 0, changed.front()}) {
        if (p + 2 > after.size() || changed.back() > p + 1) continue;
        if (size_t(after[p] | after[p + 1] << 8) == r.blockAlignTo && size_t(before[p] | before[p + 1] << 8) == r.blockAlignFrom)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryFile original("fuzz_repair_in"), copy("fuzz_repair_copy");
    static NewFile out;
    original.fill(data, size);
    copy.fill(data, size);
    out.clear();

    recovery::RecoveryReport examined = recovery::examineFile(original.path16());
    recovery::RecoveryReport r = recovery::recoverFile(copy.path16());
    if (r.verdict != examined.verdict || (r.verdict == Verdict::repaired && r.keptBytes != examined.keptBytes))
        fault(std::string("the examination said ") + verdictText(examined.verdict) + ", keeping " +
                  std::to_string(examined.keptBytes) + " bytes; the repair differs",
              r);
    recovery::RecoveryReport intoNew = recovery::recoverFile(original.path16(), out.path16());
    if (intoNew.verdict != r.verdict) fault(std::string("into a new file the repair says ") + verdictText(intoNew.verdict), r);
    if (original.contents() != std::vector<uint8_t>(data, data + size)) fault("the repair into a new file changed the original", r);
    if (out.strayFiles()) fault("the repair into a new file left a temporary file", intoNew);
    if (r.verdict == Verdict::refused && !out.contents().empty()) fault("a refused repair wrote the new file", r);
    if (r.verdict != Verdict::refused && r.verdict != Verdict::failed && out.contents() != copy.contents())
        fault("in place and into a new file, the repair gives different files", r);
    if (r.verdict == Verdict::refused || r.verdict == Verdict::whole) {
        std::vector<uint8_t> after = copy.contents();
        if (after.size() != size || (size && !std::equal(after.begin(), after.end(), data))) {
            if (r.verdict != Verdict::whole || r.blockAlignTo == 0 || !onlyBlockAlignMended(data, after, r))
                fault("a file that was not repaired changed", r);
        }
    }
    if (r.verdict == Verdict::whole) {
        std::vector<std::string> problems = aviread::checkAviFile(copy.path());
        if (!problems.empty()) fault("a file found whole fails the check", r, problems);
    }
    if (r.verdict != Verdict::repaired) return 0;

    if (r.resultBytes != copy.contents().size()) fault("the report gives another size than the file has", r);
    std::vector<std::string> problems = aviread::checkAviFile(copy.path());
    if (!problems.empty()) fault("the repaired file fails the check", r, problems);
    recovery::RecoveryReport again = recovery::examineFile(copy.path16());
    if (again.verdict != Verdict::whole) fault("the repaired file is not whole to a second examination", again);
    return 0;
}
