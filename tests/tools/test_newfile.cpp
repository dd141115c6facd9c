// Names a new file cannot take, whatever is written into it: told before
// any work. The names Windows keeps for devices are refused by the Windows
// build, where the system would open the device.
#include <gtest/gtest.h>

#include <string>

#include "common/Utf.h"
#include "tools/newfile/NewFile.h"
#include "tools/newfile/System.h"

namespace {

TEST(NewFileName, DevicesWindowsKeepsAreRefused) {
    const std::string device = "Windows keeps that name for a device";
    struct Case {
        const char* name;
        bool refused;
    } cases[] = {
        {"con.avi", true},        {"CON", true},           {"Aux.tar.gz", true},  {"nul .avi", true},
        {"prn.avi", true},        {"COM1.avi", true},      {"lpt9", true},        {"conin$.avi", true},
        {"CONOUT$.txt", true},    {"COM\u00B9.avi", true}, {"lpt\u00B3", true},   {"COM\u00B2.x", true},
        {"COM0.avi", false},      {"COM10.avi", false},    {"LPT\u2074.avi", false}, {"console.avi", false},
        {"con-2.avi", false},     {"xcon.avi", false},     {"conin.avi", false},  {"out.avi", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(newfile::sys::deviceNameProblem(common::utf8ToUtf16(c.name)).text(), c.refused ? device : "") << c.name;
    }
}

TEST(NewFileName, LengthIsTheFoldersLimit) {
    EXPECT_FALSE(newfile::refuseName(std::string(251, 'n') + ".avi"));
    std::string longer = std::string(252, 'n') + ".avi";
    EXPECT_EQ(newfile::refuseName(longer).text(),
              "cannot create " + longer + ": the name is too long (256 bytes; the folder takes names of up to 255)");
    EXPECT_EQ(newfile::nameProblem(longer).text(), "the name is too long (256 bytes; the folder takes names of up to 255)");
}

}  // namespace
