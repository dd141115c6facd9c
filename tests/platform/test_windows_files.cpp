// The platform layer on Windows, through its own interface: wide paths,
// writes at 64-bit offsets, the refusals the interface promises, and the
// system's error text.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace {

namespace fs = std::filesystem;

const char16_t* u16(const fs::path& p) { return reinterpret_cast<const char16_t*>(p.c_str()); }

class WindowsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / (L"mx-files-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                               std::to_wstring(GetTickCount64()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // The bytes at offset, read back through the C runtime's own 64-bit seek.
    static std::vector<uint8_t> readAt(const fs::path& file, uint64_t offset, size_t size) {
        std::vector<uint8_t> out(size);
        std::FILE* f = _wfopen(file.c_str(), L"rb");
        if (!f) return {};
        bool ok = _fseeki64(f, int64_t(offset), SEEK_SET) == 0 && std::fread(out.data(), 1, size, f) == size;
        std::fclose(f);
        return ok ? out : std::vector<uint8_t>{};
    }

    fs::path folder_;
};

TEST_F(WindowsFiles, WritesLandAtTheirOffsetsPastFourGiB) {
    const fs::path file = folder_ / L"größer-als-4-GiB-\U0001F4BE.avi";
    platform::FileHandle h = platform::createFile(u16(file));
    ASSERT_NE(h, platform::invalidFile);
    // Sparse, so the test writes kilobytes, not gigabytes, on NTFS as well.
    DWORD returned = 0;
    DeviceIoControl(reinterpret_cast<HANDLE>(h), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);

    const uint64_t fourGiB = uint64_t(1) << 32;
    const uint8_t head[4] = {'R', 'I', 'F', 'F'};
    const uint8_t a[5] = {1, 2, 3, 4, 5}, b[6] = {6, 7, 8, 9, 10, 11};
    const uint8_t tail[3] = {0xAA, 0xBB, 0xCC};
    EXPECT_TRUE(platform::writeAt(h, 0, head, sizeof head));
    // A gather write straddling 4 GiB: b follows a, and neither wraps to 0.
    EXPECT_TRUE(platform::writeAt2(h, fourGiB - 3, a, sizeof a, b, sizeof b));
    EXPECT_TRUE(platform::writeAt(h, 5 * fourGiB + 7, tail, sizeof tail));
    // A patch below what is already written.
    const uint8_t patch[2] = {'X', 'Y'};
    EXPECT_TRUE(platform::writeAt(h, 1, patch, sizeof patch));
    EXPECT_TRUE(platform::closeFile(h));

    EXPECT_EQ(fs::file_size(file), 5 * fourGiB + 10);
    EXPECT_EQ(readAt(file, 0, 4), (std::vector<uint8_t>{'R', 'X', 'Y', 'F'}));
    EXPECT_EQ(readAt(file, fourGiB - 4, 13), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}));
    EXPECT_EQ(readAt(file, 5 * fourGiB + 6, 4), (std::vector<uint8_t>{0, 0xAA, 0xBB, 0xCC}));
}

TEST_F(WindowsFiles, CreateMakesOnlyNewFilesAndRemoveTellsWhetherItDeleted) {
    const fs::path file = folder_ / L"ünïcødé-файл.avi";
    platform::FileHandle h = platform::createFile(u16(file));
    ASSERT_NE(h, platform::invalidFile);
    const std::vector<uint8_t> bytes(1000, 0x5A);
    EXPECT_TRUE(platform::writeAt(h, 0, bytes.data(), bytes.size()));
    EXPECT_TRUE(platform::closeFile(h));
    ASSERT_EQ(fs::file_size(file), 1000u);

    // An existing file is never replaced by a create; the writer deletes it first.
    EXPECT_EQ(platform::createFile(u16(file)), platform::invalidFile);
    EXPECT_EQ(platform::lastCreateFailure(), u"the file exists and could not be deleted");
    EXPECT_EQ(fs::file_size(file), 1000u);

    EXPECT_TRUE(platform::removeFile(u16(file)));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(platform::removeFile(u16(file)));

    // A folder is neither deleted nor created over.
    const fs::path folder = folder_ / L"ordner.avi";
    fs::create_directory(folder);
    EXPECT_FALSE(platform::removeFile(u16(folder)));
    EXPECT_EQ(platform::createFile(u16(folder)), platform::invalidFile);
    EXPECT_EQ(platform::lastCreateFailure(), u"it is a folder");
    EXPECT_TRUE(fs::is_directory(folder));
}

// Names past MAX_PATH, as a deep export folder gives them: created, flushed,
// read back and removed by the plain name.
TEST_F(WindowsFiles, NamesPastMaxPathWork) {
    std::wstring folder = L"\\\\?\\" + fs::absolute(folder_).wstring();
    for (int i = 0; i < 4; ++i) {
        folder += L"\\" + std::wstring(80, wchar_t(L'a' + i));
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    }
    const std::u16string name = std::u16string(reinterpret_cast<const char16_t*>(folder.c_str() + 4)) + u"\\long.avi";
    ASSERT_GT(name.size(), size_t(MAX_PATH));
    platform::FileHandle h = platform::createFile(name.c_str());
    ASSERT_NE(h, platform::invalidFile) << "created";
    const uint8_t bytes[4] = {'R', 'I', 'F', 'F'};
    EXPECT_TRUE(platform::writeAt(h, 0, bytes, sizeof bytes));
    EXPECT_TRUE(platform::flushFile(h));
    EXPECT_TRUE(platform::closeFile(h));
    h = platform::openExistingFile(name.c_str(), false);
    ASSERT_NE(h, platform::invalidFile) << "opened";
    EXPECT_EQ(platform::fileLength(h), 4);
    EXPECT_TRUE(platform::closeFile(h));
    EXPECT_TRUE(platform::removeFile(name.c_str()));
    EXPECT_EQ(platform::longName(u"C:\\short.avi"), L"C:\\short.avi");
}

TEST_F(WindowsFiles, RefusalsComeWithTheSystemsText) {
    struct Case {
        const char* what;
        std::u16string path;
        std::u16string reason;  // the same words as on other systems
    };
    const std::u16string base(u16(folder_));
    const Case cases[] = {
        {"unpaired high surrogate", base + u"/a\xD800.avi", u"the name is not valid UTF-16"},
        {"unpaired low surrogate", base + u"/\xDC00" u"b.avi", u"the name is not valid UTF-16"},
        {"missing folder", base + u"/no-such-folder/c.avi", u"no such folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::createFile(c.path.c_str()), platform::invalidFile);
        EXPECT_EQ(platform::lastCreateFailure(), c.reason);
        std::u16string text = platform::lastErrorText();
        ASSERT_FALSE(text.empty());
        // The text ends a log line: no line break of its own.
        EXPECT_NE(text.back(), u'\n');
        EXPECT_NE(text.back(), u'\r');
        EXPECT_FALSE(platform::removeFile(c.path.c_str()));
    }
    EXPECT_EQ(platform::createFile(nullptr), platform::invalidFile);
}

TEST(WindowsAnsiCodePage, WidensThroughTheSystemCodePage) {
    if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
    char16_t out[8] = {};
    EXPECT_EQ(platform::widenAnsi("\x80\x9F\xA9x", 4, out, 8), 4u);
    EXPECT_EQ(std::u16string(out, 4), u"\u20AC\u0178\u00A9x");
    // Too small an output still receives what fits.
    char16_t two[2] = {};
    EXPECT_EQ(platform::widenAnsi("GAVI", 4, two, 2), 2u);
    EXPECT_EQ(std::u16string(two, 2), u"GA");
    EXPECT_EQ(platform::widenAnsi("", 0, out, 8), 0u);
}

}  // namespace
