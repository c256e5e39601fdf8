// The commit in the old file itself writes no byte of another data source,
// on the real stack: the rules of unixODBC's reader that it relies on, a host
// killed in the middle of each of its writes (a page-aligned part of the
// write landed) on a file of 20,000 data sources, and a write that fails
// between two sections of the name.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/concurrency/Stack.h"

namespace concurrencytest {
namespace {

// ---- what unixODBC reads ----

struct ReadingCase {
    const char* name;
    const char* text;
    Sections expected;
};

void PrintTo(const ReadingCase& c, std::ostream* out) { *out << c.name; }

const ReadingCase kReadingCases[] = {
    // A section taken out: each line's first byte ';', every newline kept.
    {"CommentedSectionIsGone", "[a]\nK=1\n\n;b]\n;=2\n;ORT=3\n\n[c]\nK=4\n",
     {{"a", {{"K", "1"}}}, {"c", {{"K", "4"}}}}},
    // Its body taken out first: the header stands alone.
    {"HeaderWithCommentedBodyIsEmpty", "[a]\nK=1\n[b]\n;=2\n", {{"a", {{"K", "1"}}}, {"b", {}}}},
    // The order that is never written: keys below a header taken out first
    // belong to the section above.
    {"KeysBelowACommentedHeaderJoinTheSectionAbove", "[a]\nK=1\n;b]\nL=2\n", {{"a", {{"K", "1"}, {"L", "2"}}}}},
    // While a replacement and the old one both stand, the first is read.
    {"OfTwoSectionsOfANameTheFirstIsRead", "[a]\nK=1\n[b]\nK=old\n[b]\nK=new\n",
     {{"a", {{"K", "1"}}}, {"b", {{"K", "old"}}}, {"b", {{"K", "old"}}}}},
    {"HashCommentsAreSkippedToo", "[a]\n#K=1\nL=2\n", {{"a", {{"L", "2"}}}}},
};

class ReadingRule : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(ReadingRule, HoldsForTheRealReader) {
    Stack stack;
    stack.WriteDataSources(GetParam().text);
    const Sections got = stack.ReadBack();
    ASSERT_EQ(GetParam().expected.size(), got.size()) << "sections read";
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(GetParam().expected[i].name, got[i].name) << "section " << i;
        EXPECT_EQ(GetParam().expected[i].entries, got[i].entries) << "section " << got[i].name;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ReadingRule, ::testing::ValuesIn(kReadingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- writes cut short ----

// Each data source as unixODBC reads it, the first section of its name, and
// how often the name stands.
struct Reading {
    std::map<std::string, Entries> first;
    std::map<std::string, int> count;
};

Reading ReadingOf(const std::string& bytes) {
    Reading reading;
    for (Section& section : ParseSections(bytes)) {
        if (reading.count[section.name]++ == 0) reading.first[section.name] = std::move(section.entries);
    }
    return reading;
}

// What differs for any name but `skipped`, one line a fault, empty when nothing.
std::string OthersChanged(const Reading& before, const Reading& after, const std::string& skipped) {
    std::string faults;
    int changed = 0;
    for (const auto& [name, entries] : after.first) {
        if (name == skipped) continue;
        const auto was = before.first.find(name);
        const bool differs = was == before.first.end() || was->second != entries ||
                             before.count.at(name) != after.count.at(name);
        if (differs && ++changed <= 3) faults += "  [" + name + "] changed\n";
    }
    for (const auto& [name, entries] : before.first) {
        if (name != skipped && after.first.count(name) == 0 && ++changed <= 3) faults += "  [" + name + "] lost\n";
    }
    return changed == 0 ? "" : std::to_string(changed) + " other data sources changed:\n" + faults;
}

const std::vector<std::string> kMany = Names("ds-", 20000);
constexpr const char* kTarget = "ds-0003";

struct CutCase {
    const char* name;
    const char* action;
    // The target's old section: `from` in it replaced by `to`.
    const char* from;
    const char* to;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

const CutCase kCutCases[] = {
    {"Remove", "REMOVE", "", ""},
    // Another shape than the new one: appended, then the old one taken out.
    {"ReplacingAdd", "ADD", "OPTION=3\n", "OPTION=3\nOLD=kept\n"},
    // The very shape of the new one: into its own bytes.
    {"SameShapeAdd", "ADD", "PORT=3306", "PORT=3307"},
};

// The page boundary within the write up to which it lands (0: none of it).
const int kCutPages[] = {0, 1, 2, 3, 50, 500};

class CutWrite : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutWrite, LeavesEveryOtherDataSourceAsItWas) {
    const CutCase& c = GetParam();
    std::string baseText;
    for (const std::string& name : kMany) {
        std::string section = DataSourceFile({name});
        if (name == kTarget && *c.from != '\0') section.replace(section.find(c.from), std::string(c.from).size(), c.to);
        baseText += section;
    }
    const Reading before = ReadingOf(baseText);
    const bool removes = std::string(c.action) == "REMOVE";
    const std::string env = FindOnPath("env");
    Stack stack;
    int kills = 0;
    bool pastEveryWrite = false;
    std::string faults;
    for (int write = 1; write <= 16 && !pastEveryWrite; ++write) {
        for (int page : kCutPages) {
            stack.WriteDataSources(baseText);
            const std::string why = Arrange(stack, kInPlace);
            if (!why.empty()) CONCURRENCY_SKIP(why);
            std::vector<std::string> argv = {env, "LD_PRELOAD=" PLENK_CUT_WRITE, "PLENK_CUT_UNDER=" + stack.Configuration(),
                                             "PLENK_CUT_WRITE=" + std::to_string(write),
                                             "PLENK_CUT_PAGE=" + std::to_string(page)};
            for (const std::string& argument : stack.Host(kInPlace.host, c.action, kTarget, 1, 1)) argv.push_back(argument);
            const ProgramResult host = stack.Run(argv);
            if (host.status != 128 + SIGKILL) {
                // No such write, or no such boundary in it: the request ran whole.
                if (host.status != 0) faults += "an uncut run ended " + std::to_string(host.status) + " " + host.output;
                pastEveryWrite = page == 0;
                break;
            }
            ++kills;
            const std::string where = "write " + std::to_string(write) + " cut at page " + std::to_string(page) + ": ";
            const std::string bytes = testsupport::ReadFile(stack.DataSourcesFile());
            if (bytes.find('\0') != std::string::npos) faults += where + "odbc.ini holds a NUL byte\n";
            std::string damage = OthersChanged(before, ReadingOf(bytes), kTarget);
            if (!damage.empty()) damage = "after the kill " + damage;
            // The next request builds on what the cut one left, and repairs it.
            const ProgramResult again = stack.Run(stack.Host(kInPlace.host, c.action, kTarget, 1, 1));
            const Reading after = ReadingOf(testsupport::ReadFile(stack.DataSourcesFile()));
            if (again.status != 0) damage += "the request again ended " + std::to_string(again.status) + " " + again.output;
            const std::string left = OthersChanged(before, after, kTarget);
            if (!left.empty()) damage += "after the request again " + left;
            if (removes ? after.count.count(kTarget) != 0
                        : after.count.count(kTarget) == 0 || after.first.at(kTarget) != AddedDataSource(kTarget)) {
                damage += "after the request again its data source is not as asked\n";
            }
            if (!damage.empty()) faults += where + damage;
        }
    }
    EXPECT_TRUE(pastEveryWrite) << "the request made more than 16 writes";
    EXPECT_GE(kills, 1) << "kills inside the request's writes";
    EXPECT_EQ("", faults);
}

INSTANTIATE_TEST_SUITE_P(TwentyThousand, CutWrite, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a write that fails part-way ----

// The name stands early and late; a file-size limit lies between them, so
// that taking out the first section lands and the second fails: the first
// is written back, and the file is byte for byte as it was.
TEST(FailedInPlaceWrite, WritesBackWhatLanded) {
    const std::vector<std::string> names = Names("keep-", 40);
    const std::string text = DataSourceFile({"twice"}) + DataSourceFile(names) + DataSourceFile({"twice"});
    for (const char* action : {"REMOVE", "ADD"}) {
        Stack stack;
        stack.WriteDataSources(text);
        const std::string why = Arrange(stack, kInPlace);
        if (!why.empty()) CONCURRENCY_SKIP(why);
        const FileState before = StateOf(stack.DataSourcesFile());
        const ProgramResult host =
            stack.Run(stack.Host(kInPlace.host, action, "twice", 1, 1,
                                 {"--file-size-limit", std::to_string(text.size() / 2), "--ignore-file-size-signal"}));
        const std::string expected = TagErrorLine("twice", std::string(action) == "ADD" ? kCreateFailed : kRemoveFailed);
        EXPECT_EQ(expected, ErrorLines(host.output)) << action << ": " << host.errors;
        EXPECT_EQ("", Differences(before, StateOf(stack.DataSourcesFile()))) << action;
    }
}

}  // namespace
}  // namespace concurrencytest
