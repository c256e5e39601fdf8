// The properties of CString that the attribute list and the messages rely on.
#include <gtest/gtest.h>

#include <string>

#include "tag/CString.h"

using namespace std::string_literals;

namespace {
std::string Contents(const CString& text) { return std::string(static_cast<const char*>(text), text.GetLength()); }
}  // namespace

TEST(CStringTest, HoldsNulBytesAndIsAlwaysTerminated) {
    CString list("DSN=a");
    list += '\0';
    list += "PWD=b";
    list += '\0';
    EXPECT_EQ(list.GetLength(), 12u);
    EXPECT_EQ(Contents(list), "DSN=a\0PWD=b\0"s);
    EXPECT_EQ(static_cast<const char*>(list)[12], '\0');
}

TEST(CStringTest, TakesANullPointerAsTheEmptyText) {
    CString fromNull(static_cast<const char*>(nullptr));
    EXPECT_TRUE(fromNull.IsEmpty());
    EXPECT_STREQ(fromNull, "");
    CString text("x");
    text += static_cast<const char*>(nullptr);
    EXPECT_EQ(Contents(text), "x");
    EXPECT_EQ(Contents(CString("a") + nullptr), "a");
}

TEST(CStringTest, EmptyStringIsAnEmptyTerminatedText) {
    const CString empty;
    EXPECT_EQ(empty.GetLength(), 0u);
    EXPECT_STREQ(empty, "");
}

TEST(CStringTest, CopiesAreIndependent) {
    CString original("abc");
    CString copy(original);
    copy += "def";
    CString assigned;
    assigned = copy;
    assigned = assigned;  // NOLINT: self-assignment keeps the contents
    original += '\0';
    EXPECT_EQ(Contents(original), "abc\0"s);
    EXPECT_EQ(Contents(copy), "abcdef");
    EXPECT_EQ(Contents(assigned), "abcdef");
}

TEST(CStringTest, AppendingItsOwnContentsWhileGrowing) {
    // Longer than the first allocation, so that appending it to itself must
    // move it to a larger one while it is being read.
    const std::string start(200, 'x');
    CString text(start.c_str());
    text += static_cast<const char*>(text);
    EXPECT_EQ(Contents(text), start + start);
}

TEST(CStringTest, GrowsToLargeContentsByteForByte) {
    std::string expected;
    CString text;
    for (int i = 0; i < 100000; ++i) {
        const char c = static_cast<char>(i % 251);
        text += c;
        expected += c;
    }
    EXPECT_EQ(Contents(text), expected);
}
