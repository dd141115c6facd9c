/*
 * Checks which printf-style conversions the log formatter accepts, that the others stay as text
 * and take no argument, and how UTF-16 becomes UTF-8.
 */
#include <gtest/gtest.h>

#include "log/LogFormatter.h"

namespace {

std::string fmt(const std::u16string& text) { return zqlog::toUtf8(text); }

TEST(LogFormatter, KnownConversions) {
    EXPECT_EQ(fmt(zqlog::formatLogArgs(u"a%db%Xc%llu", -5, 0xABCDu, 18446744073709551615ull)),
              "a-5bABCDc18446744073709551615");
    EXPECT_EQ(fmt(zqlog::formatLogArgs(u"rate=%0.6f", 29.97)), "rate=29.970000");
    EXPECT_EQ(fmt(zqlog::formatLogArgs(u"[%s][%ls][%c]%%", u"x\u00e9", u"qorn", int(u'Z'))), "[x\xc3\xa9][qorn][Z]%");
}

TEST(LogFormatter, UnknownConversionsAreLiteralAndTakeNoArgument) {
    // Were %u, %5d or %p to consume the 7, the final %d would have nothing left to print.
    EXPECT_EQ(fmt(zqlog::formatLogArgs(u"%u %5d %p %d", 7)), "%u %5d %p 7");
    EXPECT_EQ(fmt(zqlog::formatLogArgs(u"ends with %")), "ends with %");
    EXPECT_EQ(fmt(zqlog::formatLogArgs(u"null %ls", static_cast<const char16_t*>(nullptr))), "null (null)");
}

TEST(LogFormatter, Utf8OfSurrogates) {
    EXPECT_EQ(zqlog::toUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    // A lone surrogate becomes U+FFFD.
    EXPECT_EQ(zqlog::toUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
