// plenk-driver's ReadText on a registry that answers as Windows documents
// it: a text stored without its terminator comes back without one, and the
// rest of the buffer keeps what it held. Every row reads exactly the stored
// text (expanded where it is REG_EXPAND_SZ), or is refused where it is too
// long for the read or for the caller's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/StandInRegistry.h"

using namespace std::string_literals;

namespace {

// As Win32.h has them.
constexpr unsigned long kText = 1;            // REG_SZ
constexpr unsigned long kExpandableText = 2;  // REG_EXPAND_SZ

// What ReadText asks of the registry: a text of 1023 bytes fills the read.
constexpr std::size_t kWholeRead = 1023;
// show's buffer for a file's path.
constexpr unsigned long kPathBuffer = 261;
// A caller's buffer that holds all that one read gives.
constexpr unsigned long kReadBuffer = kWholeRead + 1;

// What the caller's buffer holds before the read: never a terminator.
constexpr char kUnwritten = '!';

const char* const kVariable = "PLENK_SITE";
const char* const kSite = "C:\\site";
// A variable whose reference, with the file's name after it, fills the read.
const std::string kLongVariable = "PLENK_SITE_" + std::string(kWholeRead - 2 - 11 - 13, 'D');

struct ReadTextCase {
    const char* name;
    unsigned long type;
    std::string stored;  // every byte, the terminator only where stored with one
    std::string variable;  // set to kSite for the read; empty: none
    unsigned long size;  // the caller's buffer
    std::optional<std::string> expected;  // none: refused
};
void PrintTo(const ReadTextCase& test, std::ostream* out) { *out << test.name; }

// A text of exactly this many bytes.
std::string TextOf(std::size_t length) { return "C:\\" + std::string(length - 3, 'd'); }

class ReadTextTest : public ::testing::TestWithParam<ReadTextCase> {
protected:
    void SetUp() override { ClearStandIn(); }
    void TearDown() override { ClearStandIn(); }
};

TEST_P(ReadTextTest, ReadsExactlyTheStoredText) {
    const ReadTextCase& test = GetParam();
    StoreStandInValue("Driver", test.type, test.stored.data(), test.stored.size());
    if (!test.variable.empty())
        SetStandInVariable(test.variable.c_str(), kSite);
    std::vector<char> buffer(test.size, kUnwritten);

    const bool read = ReadText(StandInKey(), "Driver", buffer.data(), test.size) != 0;

    if (!test.expected) {
        EXPECT_FALSE(read) << "a text too long was read";
        return;
    }
    ASSERT_TRUE(read) << "the text was refused";
    const auto terminator = std::find(buffer.begin(), buffer.end(), '\0');
    ASSERT_NE(terminator, buffer.end()) << "no terminator within the caller's buffer";
    EXPECT_EQ(*test.expected, std::string(buffer.begin(), terminator));
}

INSTANTIATE_TEST_SUITE_P(
    DriverRegistry, ReadTextTest,
    ::testing::Values(
        ReadTextCase{"ShortTextWithoutTerminator", kText, "C:\\site\\myodbc5w.dll", "", kPathBuffer,
                     "C:\\site\\myodbc5w.dll"},
        ReadTextCase{"ShortTextWithTerminator", kText, "C:\\site\\myodbc5w.dll\0"s, "", kPathBuffer,
                     "C:\\site\\myodbc5w.dll"},
        ReadTextCase{"TextThatFillsTheReadWithoutTerminator", kText, TextOf(kWholeRead), "", kReadBuffer,
                     TextOf(kWholeRead)},
        ReadTextCase{"TextThatFillsTheReadWithTerminator", kText, TextOf(kWholeRead - 1) + '\0', "", kReadBuffer,
                     TextOf(kWholeRead - 1)},
        ReadTextCase{"TextLongerThanTheReadWithTerminator", kText, TextOf(kWholeRead) + '\0', "", kReadBuffer,
                     std::nullopt},
        ReadTextCase{"TextLongerThanTheReadWithoutTerminator", kText, TextOf(kWholeRead + 1), "", kReadBuffer,
                     std::nullopt},
        ReadTextCase{"TextThatFillsTheCallersBufferWithoutTerminator", kText, TextOf(kPathBuffer - 1), "",
                     kPathBuffer, TextOf(kPathBuffer - 1)},
        ReadTextCase{"TextTooLongForTheCallersBufferWithoutTerminator", kText, TextOf(kPathBuffer), "", kPathBuffer,
                     std::nullopt},
        ReadTextCase{"ExpandableWithoutTerminator", kExpandableText, "%PLENK_SITE%\\myodbc5w.dll", kVariable,
                     kPathBuffer, "C:\\site\\myodbc5w.dll"},
        ReadTextCase{"ExpandableWithTerminator", kExpandableText, "%PLENK_SITE%\\myodbc5S.dll\0"s, kVariable,
                     kPathBuffer, "C:\\site\\myodbc5S.dll"},
        ReadTextCase{"ExpandableThatFillsTheReadWithoutTerminator", kExpandableText,
                     "%" + kLongVariable + "%\\myodbc5w.dll", kLongVariable, kPathBuffer, "C:\\site\\myodbc5w.dll"},
        ReadTextCase{"ExpansionThatFillsTheCallersBuffer", kExpandableText,
                     "%PLENK_SITE%\\" + std::string(kPathBuffer - 1 - 8, 'f'), kVariable, kPathBuffer,
                     "C:\\site\\" + std::string(kPathBuffer - 1 - 8, 'f')},
        ReadTextCase{"ExpansionTooLongForTheCallersBuffer", kExpandableText,
                     "%PLENK_SITE%\\" + std::string(kPathBuffer - 8, 'f'), kVariable, kPathBuffer, std::nullopt}),
    [](const ::testing::TestParamInfo<ReadTextCase>& info) { return std::string(info.param.name); });

}  // namespace
