// mxmux's one failure type and its one printer: the line each failure says
// and the status the run ends with; and the new file's refusals as failures.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/TestSupport.h"
#include "tools/mxmux/Error.h"
#include "tools/mxmux/Target.h"

namespace {

using mxmux::Error;

TEST(Error, TheLineAndTheStatus) {
    struct Case {
        const char* name;
        Error error;
        const char* line;
        int status;
    };
    const Case cases[] = {
        {"success", Error(), "", 0},
        {"a failure", Error("cannot create out.avi: it is a directory"), "mxmux: cannot create out.avi: it is a directory\n", 1},
        {"its own status", Error("this build cannot convert media files", 2), "mxmux: this build cannot convert media files\n", 2},
        {"told already", Error::silent(), "", 1},
        {"a usage error", Error::usage("no input file"), "mxmux: no input file (mxmux --help shows the usage)\n", 2},
    };
    for (const Case& c : cases) {
        Error e = c.error;
        EXPECT_EQ(bool(e), c.status != 0) << c.name;
        EXPECT_EQ(e.line(), c.line) << c.name;
        EXPECT_EQ(e.status(), c.status) << c.name;
        // Said once: the status stays for the exit.
        testing::internal::CaptureStderr();
        e.tell();
        e.tell();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.name;
        EXPECT_EQ(e.status(), c.status) << c.name;
    }
}

// The checks run in order: the file it is made from, what is in the way,
// the name; the first to refuse is said.
TEST(Error, TargetRefusals) {
    testing_support::TempDir dir;
    const std::string input = dir.path("in.avi").string(), other = dir.path("other.avi").string();
    std::ofstream(input) << "x";
    std::ofstream(other) << "x";
    const std::string longName = dir.path(std::string(300, 'n') + ".avi").string();
    struct Case {
        std::string out;
        bool replace;
        std::string reason;  // "": no refusal
    } cases[] = {
        {input, true, input + " is its own source"},
        {other, false, other + " exists already; give -y to replace it"},
        {other, true, ""},
        {dir.path("new.avi").string(), false, ""},
        {dir.path("").string(), true, "cannot create " + dir.path("").string() + ": it is a directory"},
        {longName, false, "cannot create " + longName + ": the name is too long (304 bytes; the folder takes names of up to 255)"},
    };
    for (const Case& c : cases) {
        Error e = mxmux::refuseTarget(c.out, input, c.replace, " is its own source");
        EXPECT_EQ(e.reason(), c.reason) << c.out;
        EXPECT_EQ(e.status(), c.reason.empty() ? 0 : 1) << c.out;
    }
}

}  // namespace
