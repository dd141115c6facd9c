// The real log library. It reads ZQ_LOG_FILE when it is loaded, so every case
// that logs runs this executable again as a child ("--child MODE ...") in the
// environment the case needs; the test process itself never logs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/LogFormatter.h"
#include "log/ZQLog.h"

// spawnChild walks this array to give each child a copy of the test's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The result points into text, so it lasts only as long as the string does. A temporary passed
// straight into a call lives until that call has returned.
const MxqChar* mx(const std::u16string& text) { return reinterpret_cast<const MxqChar*>(text.c_str()); }

const std::string ellipsis = "\xE2\x80\xA6";

// ---- what the children log ---------------------------------------------

// 3000 to 5000 bytes, so that some lines are cut and some are not.
std::u16string writerPayload(int writer, int index) {
    // The length depends only on writer and index, so the child and the test compute the same text
    // without exchanging it. Writer 1, index 0 gives 104729 % 2001 = 677, hence 3677 characters;
    // writer 0, index 1 gives 4916, which is over the cap.
    size_t length = 3000 + static_cast<size_t>(index * 7919 + writer * 104729) % 2001;
    return std::u16string(length, static_cast<char16_t>(u'a' + writer));
}
std::u16string writerText(int writer, int index) {
    // This head must stay the same as the format string in childWriter: the test compares odd
    // lines, which are logged through logFormat, with this text too.
    std::string head = "writer " + std::to_string(writer) + " line " + std::to_string(index) + ": ";
    return std::u16string(head.begin(), head.end()) + writerPayload(writer, index);
}

// Long lines whose cut falls on and inside characters of each UTF-8 length.
struct LongLine {
    const char* name;
    std::u16string text;
    bool cut;
};
// Both the "cut" child and the tests call this, and the file test matches lines to cases by
// position, so the order has to be the same on every call.
std::vector<LongLine> longLines() {
    auto repeat = [](const std::u16string& prefix, const std::u16string& unit, size_t count) {
        std::u16string text = prefix;
        for (size_t i = 0; i < count; ++i) text += unit;
        return text;
    };
    std::u16string path = u"mx_avi.dll: CreateMediaFile: cannot create ";
    while (path.size() < 4200) path += u"/a much longer folder name";
    // The first four cases place the cap at 4096 bytes including the newline. A cut line also
    // carries the 3-byte ellipsis, which leaves 4092 bytes for text. Unprefixed 2-byte characters
    // fill that exactly with 2046 of them, while a leading x makes the limit fall inside a
    // character and only 4091 bytes can stay. The other prefixes shift the 3-byte and 4-byte
    // characters against the limit in the same way.
    return {
        {"fits with its newline", std::u16string(4095, u'x'), false},
        {"fits, newline given", std::u16string(4095, u'x') + u"\n", false},
        {"one byte over", std::u16string(4096, u'x'), true},
        {"newline given, one over", std::u16string(4096, u'x') + u"\n", true},
        {"a path past PATH_MAX", path, true},
        {"2-byte characters, cut on one", repeat(u"", u"\u00e9", 3000), true},
        {"2-byte characters, cut inside", repeat(u"x", u"\u00e9", 3000), true},
        {"3-byte characters, cut inside 1", repeat(u"x", u"\u20ac", 2000), true},
        {"3-byte characters, cut inside 2", repeat(u"xy", u"\u20ac", 2000), true},
        {"4-byte characters, cut on one", repeat(u"", u"\U0001F600", 1100), true},
        {"4-byte characters, cut inside 1", repeat(u"x", u"\U0001F600", 1100), true},
        {"4-byte characters, cut inside 3", repeat(u"xyz", u"\U0001F600", 1100), true},
        {"unpaired surrogates", repeat(u"x", std::u16string(1, char16_t(0xD800)), 2000), true},
    };
}

// ---- the child side ------------------------------------------------------

// Logs whole lines of writerText, the odd ones through LogFormat, once the
// gate on fd 3 closes, so that all writers run at the same time.
int childWriter(int writer, int lines) {
    // Nothing is ever written to the gate, so read blocks while any process holds the write end
    // and returns 0 once the last one is closed.
    char c;
    while (::read(3, &c, 1) > 0) {
    }
    for (int i = 0; i < lines; ++i) {
        if (i % 2)
            logFormat(u"writer %d line %d: %ls", writer, i, writerPayload(writer, i).c_str());
        else
            LogMessage(mx(writerText(writer, i)));
    }
    return 0;
}

// Loggers start together while another thread changes the environment,
// all before the first line: adding variables moves the environment's
// array, so a line that read the setting would read freed memory. With
// "moving", the log file's variable itself is unset or pointed at otherFile
// too; the lines must still go where it named when the process started.
int childEnvironment(const char* otherFile, bool moveTheVariable) {
    constexpr int loggers = 8, lines = 1000;
    std::atomic<bool> done{false}, changing{false};
    std::thread environment([&] {
        std::vector<std::string> names;
        // The names are built before the loop so that each pass spends its time in setenv and
        // unsetenv.
        for (int k = 0; k < 200; ++k) names.push_back("MX_LOG_TEST_" + std::to_string(k));
        while (!done) {
            if (moveTheVariable) ::setenv("ZQ_LOG_FILE", otherFile, 1);
            for (const std::string& name : names) ::setenv(name.c_str(), "value", 1);
            if (moveTheVariable) ::unsetenv("ZQ_LOG_FILE");
            for (const std::string& name : names) ::unsetenv(name.c_str());
            // Set after a complete pass of adding and removing, so no logger thread exists before
            // the environment has changed. In the "moving" mode the log variable has then already
            // been pointed elsewhere and unset once.
            changing = true;
        }
    });
    while (!changing) std::this_thread::yield();
    // Threads take time to create, so each one spins here until all exist; otherwise the first
    // could write many lines before the last starts, and the first lines would not compete.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < loggers; ++t)
        threads.emplace_back([t, &go] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < lines; ++i) logFormat(u"thread %d line %d", t, i);
        });
    go = true;
    for (std::thread& thread : threads) thread.join();
    // The loggers are joined before done is set, which keeps the environment changing for as long
    // as any line is still being written.
    done = true;
    environment.join();
    return 0;
}

// The file is open for appending after the first line and not inherited;
// changing the variable afterwards moves nothing.
int childOnce(const char* logFile, const char* otherFile) {
    logMessage(u"first");
    int found = -1;
    // The links in /proc/self/fd hold resolved paths, so a temporary folder reached through a
    // symbolic link would not compare equal without canonical. It throws if the log file does not
    // exist.
    const fs::path target = fs::canonical(logFile);
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The error code keeps a link that cannot be read from throwing; the empty path it yields
        // never equals target.
        if (fs::read_symlink(entry.path(), error) == target) found = std::stoi(entry.path().filename());
    }
    // Each failed check has its own exit code, which the test sees as "exit 10", "exit 11" or
    // "exit 12". Close-on-exec keeps the descriptor out of programs the host starts, and O_APPEND
    // makes each write go to the current end of the file, even with other processes writing.
    if (found < 0) return 10;
    if (!(::fcntl(found, F_GETFD) & FD_CLOEXEC)) return 11;
    if (!(::fcntl(found, F_GETFL) & O_APPEND)) return 12;
    ::setenv("ZQ_LOG_FILE", otherFile, 1);
    logFormat(u"second %d", 2);
    ::unsetenv("ZQ_LOG_FILE");
    logMessage(u"third");
    return 0;
}

int childMain(int argc, char** argv) {
    ::alarm(120);  // a child that hangs must not outlive the test
    std::string mode = argc > 2 ? argv[2] : "";
    // argc counts the executable and "--child" too, so "--child writer 3 1000" gives 5. A known
    // mode with the wrong number of arguments ends in the unknown mode message and exit code 2.
    if (mode == "writer" && argc == 5) return childWriter(std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "environment" && argc == 5) return childEnvironment(argv[3], std::strcmp(argv[4], "moving") == 0);
    if (mode == "once" && argc == 5) return childOnce(argv[3], argv[4]);
    if (mode == "cut") {
        for (const LongLine& line : longLines()) LogMessage(mx(line.text));
        return 0;
    }
    if (mode == "two") {
        logMessage(u"one");
        logFormat(u"two %d", 2);
        return 0;
    }
    std::fprintf(stderr, "unknown child mode\n");
    return 2;
}

// ---- the test side -------------------------------------------------------

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "mx_log_tests.XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer, and path_ can be set only afterwards.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string readFile(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file's lines, each with its newline; a last line without one is kept.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The end is moved past the newline so that it stays with its line: "a\n\nb" gives "a\n",
        // "\n" and "b". Comparing whole lines later also checks that each newline was written.
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// A line in a failure message.
std::string brief(const std::string& line) {
    return line.size() <= 60 ? line : line.substr(0, 60) + "... (" + std::to_string(line.size()) + " bytes)";
}

bool validUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
        unsigned char lead = byte(i);
        // The high bits of the lead byte give the length. A continuation byte (0x80 to 0xBF) or a
        // byte from 0xF8 up gives 0 and is refused, as is a sequence that runs past the end.
        size_t length = lead < 0x80             ? 1
                        : (lead & 0xE0) == 0xC0 ? 2
                        : (lead & 0xF0) == 0xE0 ? 3
                        : (lead & 0xF8) == 0xF0 ? 4
                                                : 0;
        if (length == 0 || i + length > text.size()) return false;
        // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths
        // 2, 3 and 4. For E2 82 AC the value goes from 2 to 0x82 and then to 0x20AC.
        uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
            c = (c << 6) | (byte(i + k) & 0x3F);
        }
        // Smallest code point that needs each length, indexed by length. It refuses overlong
        // forms: C0 80 decodes to 0, which is below 0x80.
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// This executable again, as "--child ARGS...", with ZQ_LOG_FILE set to
// logFile (unset without one), standard error to errFile and, given a gate,
// its read end as fd 3.
pid_t spawnChild(const std::vector<std::string>& args, const std::optional<std::string>& logFile,
                 const fs::path& errFile, int gate = -1) {
    // The resolved path of the running test, so the child is the same program whatever the working
    // directory or argv[0].
    static const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argStrings{self, "--child"};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // An inherited ZQ_LOG_FILE is dropped first, so the child sees either the one value asked for
    // or none. An empty logFile string still adds "ZQ_LOG_FILE=", which is a different case from
    // unset.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ZQ_LOG_FILE=", 12) != 0) envStrings.push_back(*e);
    if (logFile) envStrings.push_back("ZQ_LOG_FILE=" + *logFile);
    // The array holds pointers into the strings and ends with the null that posix_spawn requires.
    // The string vectors must stay unchanged until the spawn has returned.
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> out;
        for (std::string& s : strings) out.push_back(s.data());
        out.push_back(nullptr);
        return out;
    };
    std::vector<char*> argv = pointers(argStrings), envp = pointers(envStrings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC lets several runs share one error file, each finding only its own output there.
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The copy made by dup2 has no close-on-exec flag, so it survives into the child although the
    // pipe was created with that flag.
    if (gate >= 0) posix_spawn_file_actions_adddup2(&actions, gate, 3);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so strerror gets that value and not errno.
    int error = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(error));
    return pid;
}

// The outcome is text so that a failed comparison shows how the child ended: a child stopped by
// its alarm reads "signal 14", not a bare status number.
std::string waitChild(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return "lost";
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    return "signal " + std::to_string(WTERMSIG(status));
}

std::string runChild(const std::vector<std::string>& args, const std::optional<std::string>& logFile,
                     const fs::path& errFile) {
    return waitChild(spawnChild(args, logFile, errFile));
}

TEST(LogLine, LongLinesAreCutAtACharacterBoundaryWithinTheCap) {
    for (const LongLine& c : longLines()) {
        SCOPED_TRACE(c.name);
        std::string full = zqlog::toUtf8(c.text);
        std::string line = zqlog::logLine(c.text);
        ASSERT_LE(line.size(), zqlog::maxLineBytes);
        EXPECT_TRUE(validUtf8(line));
        ASSERT_EQ(line.back(), '\n');
        if (!c.cut) {
            EXPECT_EQ(line, full.back() == '\n' ? full : full + "\n");
            continue;
        }
        // Sizes are unsigned, so a line shorter than the ellipsis and newline would wrap the
        // subtraction below.
        ASSERT_GE(line.size(), ellipsis.size() + 1);
        std::string kept = line.substr(0, line.size() - ellipsis.size() - 1);
        EXPECT_EQ(line.substr(kept.size()), ellipsis + "\n");
        EXPECT_EQ(full.compare(0, kept.size(), kept), 0) << "not a prefix of the text";
        // Nothing more would have fit: the next whole character overflows.
        size_t next = kept.size() + 1;
        while (next < full.size() && (static_cast<unsigned char>(full[next]) & 0xC0) == 0x80) ++next;
        // With one x and 2-byte characters, kept is 4091 bytes and next is 4093; adding 4 for the
        // ellipsis and newline gives 4097, one over the cap.
        EXPECT_GT(next + ellipsis.size() + 1, zqlog::maxLineBytes);
    }
}

TEST(LogLibrary, WritesTheCutLinesToTheFile) {
    TempDir dir;
    std::string log = (dir / "log.txt").string();
    ASSERT_EQ(runChild({"cut"}, log, dir / "stderr.txt"), "exit 0") << readFile(dir / "stderr.txt");
    std::vector<std::string> got = linesOf(readFile(log));
    std::vector<LongLine> cases = longLines();
    // This has to stop the test on a mismatch, because the loop indexes got by the number of
    // cases.
    ASSERT_EQ(got.size(), cases.size());
    for (size_t n = 0; n < cases.size(); ++n)
        EXPECT_TRUE(got[n] == zqlog::logLine(cases[n].text)) << cases[n].name << ": " << brief(got[n]);
    EXPECT_EQ(readFile(dir / "stderr.txt"), "");
}

TEST(LogLibrary, ReadsTheSettingOnceAndKeepsTheFileOpenForAppending) {
    TempDir dir;
    std::string log = (dir / "log.txt").string(), other = (dir / "other.txt").string();
    {
        // Text already in the file shows that opening it does not truncate it. The inner block
        // closes the stream, so the line is on disk before the child starts.
        std::ofstream(log, std::ios::binary) << "from before\n";
    }
    ASSERT_EQ(runChild({"once", log, other}, log, dir / "stderr.txt"), "exit 0") << readFile(dir / "stderr.txt");
    EXPECT_EQ(readFile(log), "from before\nfirst\nsecond 2\nthird\n");
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(readFile(dir / "stderr.txt"), "");
}

TEST(LogLibrary, StandardErrorWithoutAFileThatOpens) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    // Unset, empty, inside a folder that does not exist, and a folder itself, which cannot be
    // opened for writing. Each must send both lines to standard error.
    const std::optional<std::string> settings[] = {
        std::nullopt,
        std::string(),
        (dir / "missing" / "log.txt").string(),
        (dir / "folder").string(),
    };
    for (const std::optional<std::string>& setting : settings) {
        SCOPED_TRACE(setting ? "ZQ_LOG_FILE=" + *setting : "ZQ_LOG_FILE unset");
        ASSERT_EQ(runChild({"two"}, setting, dir / "stderr.txt"), "exit 0") << readFile(dir / "stderr.txt");
        EXPECT_EQ(readFile(dir / "stderr.txt"), "one\ntwo 2\n");
    }
    // The library must not create the missing folder in order to open its file.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(LogLibrary, LinesFromSeveralProcessesNeverInterleave) {
    constexpr int writers = 8, lines = 1000;
    TempDir dir;
    std::string log = (dir / "log.txt").string();
    int gate[2];
    // With O_CLOEXEC no child inherits the write end. If one did, the gate would stay open after
    // the parent closes its own copy, and the writers would wait until their alarms.
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w)
        children.push_back(spawnChild({"writer", std::to_string(w), std::to_string(lines)}, log,
                                      dir / ("stderr" + std::to_string(w) + ".txt"), gate[0]));
    ::close(gate[0]);
    ::close(gate[1]);  // all start now
    // All writers are waited for before the log is read, so a line not found later is lost and not
    // merely late.
    for (int w = 0; w < writers; ++w)
        EXPECT_EQ(waitChild(children[w]), "exit 0") << readFile(dir / ("stderr" + std::to_string(w) + ".txt"));

    std::vector<std::vector<bool>> seen(writers, std::vector<bool>(lines, false));
    size_t cut = 0, bad = 0;
    for (const std::string& line : linesOf(readFile(log))) {
        int w = -1, i = -1;
        // The order of the conditions matters: w and i are checked against their ranges before
        // they index seen. The last comparison rebuilds the full expected line, so mixed or
        // shortened text fails, and seen makes a second copy of a line count as bad.
        bool whole = std::sscanf(line.c_str(), "writer %d line %d: ", &w, &i) == 2 && w >= 0 && w < writers &&
                     i >= 0 && i < lines && !seen[w][i] && line == zqlog::logLine(writerText(w, i));
        if (!whole) {
            // Only the first three bad lines are printed; the total is still checked after the
            // loop.
            if (++bad <= 3) ADD_FAILURE() << "not one whole line of one writer: " << brief(line);
            continue;
        }
        seen[w][i] = true;
        cut += line.ends_with(ellipsis + "\n");
    }
    EXPECT_EQ(bad, 0u);
    size_t missing = 0;
    for (const std::vector<bool>& writer : seen) missing += std::count(writer.begin(), writer.end(), false);
    EXPECT_EQ(missing, 0u) << "lines not found whole";
    // Makes sure the run did include lines at the cap, the longest writes, where mixing would be
    // most likely to show.
    EXPECT_GT(cut, 0u);
}

// A host thread that changes the environment while the first lines are
// written: every line lands whole in the file named at start, however the
// variable changes later. Several children at once, since one run may miss
// the moment the array moves.
TEST(LogLibrary, ThreadsLogWhileTheEnvironmentChangesFromTheStart) {
    // loggers and lines must equal the constants in childEnvironment, which takes neither as an
    // argument.
    constexpr int children = 6, loggers = 8, lines = 1000;
    for (const char* variable : {"still", "moving"}) {
        SCOPED_TRACE(std::string("ZQ_LOG_FILE ") + variable);
        TempDir dir;
        const std::string other = (dir / "other.txt").string();
        std::vector<pid_t> pids;
        for (int c = 0; c < children; ++c)
            pids.push_back(spawnChild({"environment", other, variable}, (dir / ("log" + std::to_string(c))).string(),
                                      dir / ("stderr" + std::to_string(c))));
        for (int c = 0; c < children; ++c) {
            SCOPED_TRACE("child " + std::to_string(c));
            const fs::path err = dir / ("stderr" + std::to_string(c));
            EXPECT_EQ(waitChild(pids[c]), "exit 0") << brief(readFile(err));
            EXPECT_EQ(readFile(err).size(), 0u) << "on standard error: " << brief(readFile(err));
            std::vector<std::vector<bool>> seen(loggers, std::vector<bool>(lines, false));
            size_t bad = 0, whole = 0;
            for (const std::string& line : linesOf(readFile(dir / ("log" + std::to_string(c))))) {
                int t = -1, i = -1;
                char end = 0;
                // The %c takes the character after the number, so a line without its newline gives
                // 2 conversions, not 3. Comparing with the rebuilt line then refuses what sscanf
                // lets through, such as extra spaces or leading zeros.
                bool ok = std::sscanf(line.c_str(), "thread %d line %d%c", &t, &i, &end) == 3 && end == '\n' &&
                          t >= 0 && t < loggers && i >= 0 && i < lines && !seen[t][i] &&
                          line == "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n";
                if (!ok) {
                    ++bad;
                    continue;
                }
                seen[t][i] = true;
                ++whole;
            }
            EXPECT_EQ(bad, 0u);
            // seen keeps duplicates out of the count, so reaching 8000 means that each line of
            // each thread is there once.
            EXPECT_EQ(whole, size_t(loggers) * lines);
        }
        // In the "moving" runs the variable names this file again and again while lines are
        // written, so its absence shows that no line followed the change.
        EXPECT_FALSE(fs::exists(other));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before GoogleTest sees the arguments, so a child runs its mode and returns without
    // starting any test.
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return childMain(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
