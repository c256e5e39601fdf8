// The threaded test host against the recording tag library: every thread runs
// every one of its tags with its own numbers in the values, errors are
// reported line by line, and the exit status says whether any tag raised one.
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Each case is one command line and what the host must answer to it. The test starts the host as a
// program with these arguments, cuts the tags' records out of its standard output and compares
// them apart from the remaining text, since threads finish in no fixed order. Standard error is
// compared as sorted lines or, with a final '*', by its beginning.
struct ThreadedHostCase {
    const char* label;
    std::vector<std::string> arguments;  // after the program; @LIB@ is the recording tag
    int status;
    // List these in sorted order: only the records taken from the output are sorted before the two
    // vectors are compared.
    std::vector<std::string> records;    // what the tags wrote, in any order
    std::string output;                  // standard output without the records
    std::string errors;                  // its lines in any order; a final '*' matches any rest
};

// GoogleTest finds this overload by the argument's type and prints the label instead of the bytes
// of the struct.
void PrintTo(const ThreadedHostCase& c, std::ostream* out) { *out << c.label; }

// The records "{...}" that the tags wrote, sorted, and the rest of the text.
std::vector<std::string> TakeRecords(std::string& output) {
    std::vector<std::string> records;
    size_t open;
    // Each search starts again at the front because the erase shifts the text: "{B}{A}x" gives
    // "{A}" and "{B}" and leaves "x".
    while ((open = output.find('{')) != std::string::npos) {
        const size_t close = output.find('}', open);
        // A record cut short stays in the text, so the comparison of the remaining output shows
        // it.
        if (close == std::string::npos) break;
        records.push_back(output.substr(open, close - open + 1));
        output.erase(open, close - open + 1);
    }
    std::sort(records.begin(), records.end());
    return records;
}

// A final newline adds no empty line, so "b\na\n" gives "a" and "b", and empty text gives none.
// Repeated lines are kept, so their number counts too.
std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// This and kRaised must stay above kCases, which joins them into its texts while the globals are
// initialised in order of definition.
const std::string kUsageStart = "Usage: threaded-host LIBRARY THREADS COUNT CFX_PLENK NAME=VALUE...\n";
const std::string kRaised = "Recording tag: raised on request";

// In the first case 3 threads with 2 runs each give 6 records: %t becomes the thread's number and
// %i the run's, both from 1, %% becomes a single percent sign, and %x% stays as written.
const ThreadedHostCase kCases[] = {
    {"EachThreadAndRunHasItsNumbers",
     {"@LIB@", "3", "2", "cfx_plenk", "a=t%t-i%i", "B=100%%", "DSN=%x%"},
     0,
     {"{A=t1-i1|B=100%|DSN=%x%}", "{A=t1-i2|B=100%|DSN=%x%}", "{A=t2-i1|B=100%|DSN=%x%}",
      "{A=t2-i2|B=100%|DSN=%x%}", "{A=t3-i1|B=100%|DSN=%x%}", "{A=t3-i2|B=100%|DSN=%x%}"},
     "tags run: 6 (3 threads, 2 each), with an error: 0\n",
     ""},
    {"LastOfARepeatedAttributeCounts",
     {"@LIB@", "1", "1", "CFX_PLENK", "A=first", "a=last"}, 0, {"{A=last}"}, "tags run: 1 (1 threads, 1 each), with an error: 0\n", ""},
    {"EveryRaisedErrorIsALineAndEndsItsTag",
     {"@LIB@", "2", "2", "CFX_PLENK", "ACTION=RAISE"},
     1, {}, "tags run: 4 (2 threads, 2 each), with an error: 4\n",
     kRaised + "\n" + kRaised + "\n" + kRaised + "\n" + kRaised + "\n"},
    {"AnExceptionOfTheLibrarysOwnCountsAsAnError",
     {"@LIB@", "1", "1", "CFX_PLENK", "ACTION=THROW"},
     1, {}, "tags run: 1 (1 threads, 1 each), with an error: 1\n",
     "threaded-host: the tag library ended the tag with an exception of its own\n"},
    {"TooFewArguments", {"@LIB@", "2", "2"}, 2, {}, "",
     "threaded-host: a tag library, THREADS, COUNT and the tag name are needed\n" + kUsageStart + "*"},
    {"NoThreads", {"@LIB@", "0", "2", "CFX_PLENK"}, 2, {}, "",
     "threaded-host: THREADS is a number from 1 to 1000\n" + kUsageStart + "*"},
    {"CountNotANumber", {"@LIB@", "2", "2x", "CFX_PLENK"}, 2, {}, "",
     "threaded-host: COUNT is a number from 1 to 1000000\n" + kUsageStart + "*"},
    {"AnotherTag", {"@LIB@", "2", "2", "CFX_OTHER"}, 2, {}, "",
     "threaded-host: this host runs CFX_PLENK\n" + kUsageStart + "*"},
    {"AValueWithoutItsNameIsNotEchoed", {"@LIB@", "2", "2", "CFX_PLENK", "A=1", "secret"}, 2, {}, "",
     "threaded-host: attribute 2 is not of the form NAME=VALUE\n" + kUsageStart + "*"},
    {"LibraryMissing", {"/nonexistent/PLENK.so", "1", "1", "CFX_PLENK"}, 2, {}, "",
     "threaded-host: cannot load the tag library /nonexistent/PLENK.so: *"},
};

class ThreadedHost : public ::testing::TestWithParam<ThreadedHostCase> {};

TEST_P(ThreadedHost, RunsTheTagFromEveryThread) {
    const ThreadedHostCase& c = GetParam();
    std::vector<std::string> arguments = {PLENK_THREADED_HOST};
    for (const std::string& argument : c.arguments) arguments.push_back(argument == "@LIB@" ? PLENK_RECORDING_TAG : argument);
    testsupport::ProgramOptions options;
    options.timeoutSeconds = 60;
    testsupport::ProgramResult result = testsupport::RunProgram(arguments, options);

    EXPECT_EQ(c.status, result.status) << result.errors;
    // This has to come before the comparison of the output, because TakeRecords also removes the
    // records from result.output.
    EXPECT_EQ(c.records, TakeRecords(result.output));
    EXPECT_EQ(c.output, result.output);
    // The check for empty comes first because back() on an empty string is undefined.
    if (!c.errors.empty() && c.errors.back() == '*') {
        const std::string start = c.errors.substr(0, c.errors.size() - 1);
        // Here the order of lines matters. An output shorter than the expected start fails the
        // comparison without an exception, as substr stops at the end.
        EXPECT_EQ(start, result.errors.substr(0, start.size()));
    } else {
        EXPECT_EQ(SortedLines(c.errors), SortedLines(result.errors));
    }
    // Checked for every case, though only the one with a nameless attribute passes this word; its
    // message gives the position, 2, instead.
    EXPECT_EQ(std::string::npos, result.errors.find("secret"));
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ThreadedHost, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ThreadedHostCase>& info) { return info.param.label; });

}  // namespace
