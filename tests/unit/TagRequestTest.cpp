// The tag from the host's call to the installer requests, on the in-memory
// platform with a recording host and a recording installer.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "TagFixture.h"
#include "tag/ProcessTagRequest.h"

using namespace std::string_literals;
using OnError = RecordingHost::OnError;

namespace {

// Each attribute ends in its own NUL. The last `\0` written here ends OPTION=3, and the literal's
// implicit terminator adds the second NUL in a row that closes the list: 79 bytes plus 1, so
// `sizeof` gives 80. `\0` is an octal escape that would take in a digit after it, so this spelling
// works because a letter follows each one.
constexpr char kCompleteList[] =
    "DSN=shop\0SERVER=127.0.0.1\0DATABASE=sales\0UID=app\0PWD=s3cret\0PORT=3306\0OPTION=3\0";
// The count has to be given: built from the pointer alone, the string would stop at the first NUL
// and hold just the 8 bytes of "DSN=shop".
const std::string kCompleteListBytes(kCompleteList, sizeof kCompleteList);  // with the closing NUL

// Reduces the recorded calls to their request codes in call order, so one comparison checks how
// many calls were made, which ones and in what order. No call at all gives an empty vector, equal
// to kNone.
std::vector<platform::WORD> Requests() {
    std::vector<platform::WORD> requests;
    for (const InstallerCall& call : TheInstaller().calls) requests.push_back(call.request);
    return requests;
}

// The action appears between the parentheses exactly as the tag gave it, blanks and letter case
// included; an empty action gives "()".
std::string InvalidAction(const std::string& action) {
    return "An invalid ACTION attribute (" + action + ") was specified. Valid attributes are ADD and REMOVE.";
}

// The blank after the full stop belongs to the expected text, since details are compared whole.
std::string Missing(const std::string& name) { return "The required attribute " + name + " was not passed to the tag. "; }

// Expected in place of InvalidAction when the action word is not valid and the driver's key could
// not be opened either.
const std::string kDriverText = "The MyODBC driver isn't installed.";
const std::string kCreateFailed = "There is a problem to create the DSN file.";
// Expected when a REMOVE does not succeed although the data source exists. A REMOVE of a name that
// is not there raises nothing.
const std::string kRemoveFailed = "There is a problem to remove the DSN file.";
const std::string kUnexpected = "Unexpected error occurred while processing tag.";

}  // namespace

// The host throws on any raised error, so a complete ADD must get through without one. The
// operations compared at the end also fix that presence is asked before each value and that
// nothing is asked twice.
TEST_F(TagTest, AddIsOneAddRequestWithTheListBuiltByteForByte) {
    RecordingHost host(OnError::Throw);
    SetCompleteAdd(host);
    ProcessTagRequest(&host);

    EXPECT_TRUE(host.errors.empty());
    ASSERT_EQ(Installer().calls.size(), 1u);
    for (const InstallerCall& call : Installer().calls) {
        EXPECT_EQ(call.window, nullptr);
        EXPECT_EQ(call.driver, "MySQL");
        EXPECT_EQ(call.attributes, kCompleteListBytes);
    }
    // 4 is the request code expected for an ADD and 6 the one for a REMOVE; kAdd and kRemove below
    // hold the same codes.
    EXPECT_EQ(Requests(), (std::vector<platform::WORD>{4}));
    // Attributes are asked for in the documented order, each just before use.
    EXPECT_EQ(host.operations,
              (std::vector<std::string>{"IsAttributePresent ACTION", "GetAttributeValue ACTION",
                                        "IsAttributePresent DSN", "GetAttributeValue DSN",
                                        "IsAttributePresent SERVER", "GetAttributeValue SERVER",
                                        "IsAttributePresent DATABASE", "GetAttributeValue DATABASE",
                                        "IsAttributePresent USERNAME", "GetAttributeValue USERNAME",
                                        "IsAttributePresent PASSWORD", "GetAttributeValue PASSWORD",
                                        "IsAttributePresent PORT", "GetAttributeValue PORT",
                                        "IsAttributePresent OPTION", "GetAttributeValue OPTION"}));
}

// Just ACTION and DSN are set, so a REMOVE that asked for SERVER or another attribute of an ADD
// would raise a missing-attribute error and fail the empty check on the errors.
TEST_F(TagTest, RemoveSendsOnlyTheRemoveRequestWithTheDataSourceName) {
    RecordingHost host(OnError::Throw);
    host.Set("ACTION", "REMOVE").Set("DSN", "DSN=shop");
    Installer().removeResult = platform::FALSE;  // no such data source: still no error
    ProcessTagRequest(&host);

    EXPECT_TRUE(host.errors.empty());
    ASSERT_EQ(Installer().calls.size(), 1u);
    EXPECT_EQ(Installer().calls[0].request, 6);
    EXPECT_EQ(Installer().calls[0].driver, "MySQL");
    EXPECT_EQ(Installer().calls[0].window, nullptr);
    // The `s` suffix keeps the embedded NULs: 8 characters, the NUL that ends the entry and the
    // NUL that ends the list, 10 bytes in all. A plain literal would be compared up to its first
    // NUL.
    EXPECT_EQ(Installer().calls[0].attributes, "DSN=shop\0\0"s);
}

TEST_F(TagTest, TheDriverKeyIsClosedBeforeTheFirstAttributeIsRead) {
    RecordingHost host(OnError::Throw);
    SetCompleteAdd(host);
    // -1 is a count that no run can record, so the test also fails if the hook is never called.
    int keysOpenAtFirstCall = -1;
    host.onFirstCall = [&] { keysOpenAtFirstCall = World().openKeys; };
    ProcessTagRequest(&host);

    // Without this check, a run that never opened the key would pass too, as both counts of open
    // keys would be 0.
    EXPECT_EQ(World().keyOpens, 1);
    EXPECT_EQ(keysOpenAtFirstCall, 0);
    EXPECT_EQ(World().openKeys, 0);
}

// ---- Which action runs ----

struct ActionCase {
    // Becomes the last part of the test's name, so it has to be unique within the suite and made
    // of letters and digits.
    const char* name;
    std::string action;
    bool driverKeyExists;
    bool fullAccessAllowed;
    std::vector<platform::WORD> expectedRequests;
    std::vector<std::string> expectedErrors;
    // Where not ERROR_SUCCESS, what opening the driver's key answers.
    platform::LONG driverKeyError = platform::ERROR_SUCCESS;
};

// TagTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ActionWordTest : public TagTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(ActionWordTest, ChoosesTheActionOrTheError) {
    const ActionCase& c = GetParam();
    World().driverKeyExists = c.driverKeyExists;
    World().driverKeyAllowsFullAccess = c.fullAccessAllowed;
    World().driverKeyError = c.driverKeyError;
    // The data source is there: a REMOVE that fails says so.
    World().systemDataSources = {"shop"};
    // A host that returns from a raised error lets the tag run on, so a second error or an
    // installer call made after the first error would show up in the comparisons.
    RecordingHost host(OnError::Return);
    SetCompleteAdd(host);
    // Replaces the ADD that SetCompleteAdd has just set. The other attributes stay, so a REMOVE
    // row also runs with attributes that it does not need.
    host.Set("ACTION", c.action);
    ProcessTagRequest(&host);

    EXPECT_EQ(Requests(), c.expectedRequests);
    std::vector<std::string> details;
    for (const RaisedError& error : host.errors) {
        EXPECT_EQ(error.title, kTitle);
        details.push_back(error.detail);
    }
    EXPECT_EQ(details, c.expectedErrors);
}

const std::vector<platform::WORD> kAdd{4};
const std::vector<platform::WORD> kRemove{6};
const std::vector<platform::WORD> kNone{};

// The whole word must match, in any ASCII letter case and with no trimming. A valid action runs
// even when the driver's key is absent, denied or unreadable; ERROR_BAD_FILE_TYPE is the one key
// error here that stops it before the installer is called. "\xC1" is 'A' (0x41) with the high bit
// set, which a comparison that drops that bit would take for ADD. The literals are split before
// "DD" because D is a hex digit and would otherwise become part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActionWordTest,
    ::testing::Values(
        ActionCase{"UpperAdd", "ADD", true, true, kAdd, {}},
        ActionCase{"LowerAdd", "add", true, true, kAdd, {}},
        ActionCase{"MixedAdd", "Add", true, true, kAdd, {}},
        ActionCase{"UpperRemove", "REMOVE", true, true, kRemove, {}},
        ActionCase{"MixedRemove", "rEmOvE", true, true, kRemove, {}},
        ActionCase{"AddWithoutDriverKeyStillRuns", "ADD", false, true, kAdd, {}},
        ActionCase{"RemoveWithoutDriverKeyStillRuns", "remove", false, true, kRemove, {}},
        ActionCase{"AddWithKeyDeniedStillRuns", "add", true, false, kAdd, {}},
        ActionCase{"AddWithKeyUnreadableStillRuns", "ADD", true, true, kAdd, {}, platform::ERROR_READ_FAULT},
        // The driver file is a FIFO: the installer would wait on it for good.
        ActionCase{"AddWhereTheInstallerWouldWaitFailsAtOnce", "ADD", true, true, kNone, {kCreateFailed},
                   platform::ERROR_BAD_FILE_TYPE},
        ActionCase{"RemoveWhereTheInstallerWouldWaitFailsAtOnce", "REMOVE", true, true, kNone, {kRemoveFailed},
                   platform::ERROR_BAD_FILE_TYPE},
        ActionCase{"ModifyWhereTheInstallerWouldWait", "MODIFY", true, true, kNone, {kDriverText},
                   platform::ERROR_BAD_FILE_TYPE},
        ActionCase{"Modify", "MODIFY", true, true, kNone, {InvalidAction("MODIFY")}},
        ActionCase{"ModifyWithoutDriverKey", "MODIFY", false, true, kNone, {kDriverText}},
        ActionCase{"ModifyWithKeyDenied", "MODIFY", true, false, kNone, {kDriverText}},
        ActionCase{"LeadingBlank", " ADD", true, true, kNone, {InvalidAction(" ADD")}},
        ActionCase{"TrailingBlank", "REMOVE ", true, true, kNone, {InvalidAction("REMOVE ")}},
        ActionCase{"Prefix", "AD", true, true, kNone, {InvalidAction("AD")}},
        ActionCase{"Longer", "ADDS", true, true, kNone, {InvalidAction("ADDS")}},
        ActionCase{"Empty", "", true, true, kNone, {InvalidAction("")}},
        ActionCase{"NonAsciiLetter", "\xC3\x84" "DD", true, true, kNone, {InvalidAction("\xC3\x84" "DD")}},
        ActionCase{"HighByteInPlaceOfA", "\xC1" "DD", true, true, kNone, {InvalidAction("\xC1" "DD")}},
        ActionCase{"KeptExactlyAsGiven", "Add;DROP=1", true, true, kNone, {InvalidAction("Add;DROP=1")}}),
    [](const ::testing::TestParamInfo<ActionCase>& info) { return std::string(info.param.name); });

// ---- Missing attributes ----

struct MissingCase {
    const char* name;
    std::string action;
    // Taken out of the complete ADD. Their order here has no effect: the row that lists OPTION
    // before DSN still expects DSN to be raised first, because the tag asks for it first.
    std::vector<std::string> missing;
    // Throw ends the tag at the first missing attribute. Return lets it go on with the host's text
    // for the attribute, so later errors and the request itself are seen as well.
    OnError onError;
    bool driverKeyExists;
    std::vector<std::string> expectedErrors;
    std::vector<platform::WORD> expectedRequests;
    std::string expectedList;  // of every request, when there are any
};

class MissingAttributeTest : public TagTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingAttributeTest, RaisesEachInTurn) {
    const MissingCase& c = GetParam();
    World().driverKeyExists = c.driverKeyExists;
    RecordingHost host(c.onError);
    SetCompleteAdd(host);
    host.Set("ACTION", c.action);
    // Has to come after ACTION is set, or the rows that leave out ACTION would get it back.
    for (const std::string& name : c.missing) host.Remove(name);
    ProcessTagRequest(&host);

    std::vector<std::string> details;
    for (const RaisedError& error : host.errors) {
        EXPECT_EQ(error.title, kTitle);
        details.push_back(error.detail);
    }
    EXPECT_EQ(details, c.expectedErrors);
    EXPECT_EQ(Requests(), c.expectedRequests);
    // Passes without checking anything when there was no call, which is why the requests are
    // compared first.
    for (const InstallerCall& call : Installer().calls) EXPECT_EQ(call.attributes, c.expectedList);
    // A host that throws sees its own exception handed back, once.
    if (c.onError == OnError::Throw) {
        // Holds for each Throw row because each one leaves out at least one attribute that its
        // action needs. The pointers are compared, so a copy of the exception would not do.
        ASSERT_EQ(host.handedBack.size(), 1u);
        EXPECT_EQ(host.handedBack[0], &host.hostException);
    } else {
        EXPECT_TRUE(host.handedBack.empty());
    }
}

// With a returning host a missing attribute counts as empty text. Without SERVER, PASSWORD and
// OPTION the tag raises three errors, then still sends one request whose list leaves those entries
// out. A missing ACTION becomes the empty word, which is then refused as any invalid word is: with
// InvalidAction("") when the driver's key is there, with kDriverText when it is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingAttributeTest,
    ::testing::Values(
        MissingCase{"PortEndsTheTagBeforeAnyInstallerCall", "ADD", {"PORT"}, OnError::Throw, true,
                    {Missing("PORT")}, kNone, ""},
        MissingCase{"PortWithReturningHostStillAdds", "ADD", {"PORT"}, OnError::Return, true,
                    {Missing("PORT")}, kAdd,
                    "DSN=shop\0SERVER=127.0.0.1\0DATABASE=sales\0UID=app\0PWD=s3cret\0OPTION=3\0\0"s},
        MissingCase{"EachMissingOneInTurn", "add", {"SERVER", "PASSWORD", "OPTION"}, OnError::Return, true,
                    {Missing("SERVER"), Missing("PASSWORD"), Missing("OPTION")}, kAdd,
                    "DSN=shop\0DATABASE=sales\0UID=app\0PORT=3306\0\0"s},
        MissingCase{"FirstAskedIsFirstRaised", "ADD", {"OPTION", "DSN"}, OnError::Throw, true, {Missing("DSN")},
                    kNone, ""},
        MissingCase{"DsnOfRemove", "REMOVE", {"DSN"}, OnError::Throw, true, {Missing("DSN")}, kNone, ""},
        MissingCase{"DsnOfRemoveWithReturningHost", "REMOVE", {"DSN"}, OnError::Return, true, {Missing("DSN")},
                    kRemove, "\0\0"s},
        MissingCase{"Action", "ADD", {"ACTION"}, OnError::Throw, true, {Missing("ACTION")}, kNone, ""},
        MissingCase{"ActionWithoutDriverKey", "ADD", {"ACTION"}, OnError::Throw, false, {Missing("ACTION")}, kNone,
                    ""},
        MissingCase{"ActionWithReturningHostThenInvalid", "ADD", {"ACTION"}, OnError::Return, true,
                    {Missing("ACTION"), InvalidAction("")}, kNone, ""},
        MissingCase{"ActionWithReturningHostThenDriverText", "ADD", {"ACTION"}, OnError::Return, false,
                    {Missing("ACTION"), kDriverText}, kNone, ""}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

// The text the host returns for an absent attribute is used as it comes, not replaced by an empty
// one: after the error for ACTION, "remove" is taken as the action and the request is sent.
TEST_F(TagTest, AMissingActionGoesOnWithTheHostsTextForIt) {
    RecordingHost host(OnError::Return);
    SetCompleteAdd(host);
    host.Remove("ACTION");
    host.valueOfMissing = "remove";
    ProcessTagRequest(&host);

    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].detail, Missing("ACTION"));
    EXPECT_EQ(Requests(), kRemove);
}

// ---- The installer attribute list ----

struct ListCase {
    const char* name;
    // `std::nullopt` makes the host answer with a null value and "" with an empty one. Either way
    // the attribute is present, so no error for a missing one may follow.
    std::vector<std::pair<std::string, std::optional<std::string>>> values;  // over the complete ADD
    std::string expectedList;
};

class AttributeListTest : public TagTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(AttributeListTest, HoldsExactlyTheNonEmptyValuesInOrder) {
    const ListCase& c = GetParam();
    RecordingHost host(OnError::Throw);
    SetCompleteAdd(host);
    for (const auto& [name, value] : c.values) host.Set(name, value);
    ProcessTagRequest(&host);

    EXPECT_TRUE(host.errors.empty());
    ASSERT_EQ(Installer().calls.size(), 1u);
    EXPECT_EQ(Installer().calls[0].attributes, c.expectedList);
}

// An empty value must add no bytes at all. If an empty PASSWORD still wrote its NUL, the list
// would read "UID=app", NUL, NUL, and a reader would take that as its end and lose PORT and
// OPTION. With all values empty, two NULs remain. The other rows show that values are neither
// parsed nor checked: blanks, semicolons, bytes above 0x7F, a foreign keyword and a text without
// an equals sign go through as they are.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttributeListTest,
    ::testing::Values(
        ListCase{"EmptyPasswordKeepsPortAndOption", {{"PASSWORD", ""}},
                 "DSN=shop\0SERVER=127.0.0.1\0DATABASE=sales\0UID=app\0PORT=3306\0OPTION=3\0\0"s},
        ListCase{"NullValueCountsAsEmpty", {{"SERVER", std::nullopt}},
                 "DSN=shop\0DATABASE=sales\0UID=app\0PWD=s3cret\0PORT=3306\0OPTION=3\0\0"s},
        ListCase{"EmptyDsnKeepsTheRest", {{"DSN", ""}},
                 "SERVER=127.0.0.1\0DATABASE=sales\0UID=app\0PWD=s3cret\0PORT=3306\0OPTION=3\0\0"s},
        ListCase{"AllEmptyIsTwoNulBytes",
                 {{"DSN", ""},
                  {"SERVER", ""},
                  {"DATABASE", std::nullopt},
                  {"USERNAME", ""},
                  {"PASSWORD", ""},
                  {"PORT", ""},
                  {"OPTION", ""}},
                 "\0\0"s},
        ListCase{"ValuesPassUntouched",
                 {{"PASSWORD", "PWD= a b=c ;{x}= "}, {"OPTION", "no equals sign"}},
                 "DSN=shop\0SERVER=127.0.0.1\0DATABASE=sales\0UID=app\0PWD= a b=c ;{x}= \0PORT=3306\0no equals sign\0\0"s},
        ListCase{"AnotherKeywordThanTheAttributesName", {{"PORT", "DATABASE=other"}},
                 "DSN=shop\0SERVER=127.0.0.1\0DATABASE=sales\0UID=app\0PWD=s3cret\0DATABASE=other\0OPTION=3\0\0"s},
        ListCase{"HighBytesPassUntouched", {{"DATABASE", "DATABASE=\xC3\xA9t\xE9\xFF"}},
                 "DSN=shop\0SERVER=127.0.0.1\0DATABASE=\xC3\xA9t\xE9\xFF\0UID=app\0PWD=s3cret\0PORT=3306\0OPTION=3\0\0"s}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// An empty DSN is present, so it is not reported as missing: the request still goes out, with a
// list of two NULs.
TEST_F(TagTest, RemoveWithAnEmptyNameSendsTheEmptyList) {
    RecordingHost host(OnError::Throw);
    host.Set("ACTION", "remove").Set("DSN", "");
    ProcessTagRequest(&host);
    ASSERT_EQ(Installer().calls.size(), 1u);
    EXPECT_EQ(Installer().calls[0].attributes, "\0\0"s);
}

TEST_F(TagTest, AMegabyteValueReachesTheInstallerWhole) {
    const std::string server = "SERVER=" + std::string(1 << 20, 'x');
    RecordingHost host(OnError::Throw);
    SetCompleteAdd(host);
    host.Set("SERVER", server);
    ProcessTagRequest(&host);
    ASSERT_EQ(Installer().calls.size(), 1u);
    // Offset 9 skips "DSN=shop" and its NUL. The extra byte in the length takes in the NUL after
    // the 1,048,583 bytes of SERVER, so a value cut short or run into the next one fails.
    EXPECT_EQ(Installer().calls[0].attributes.substr(9, server.size() + 1), server + '\0');
}

// ---- Installer results ----

TEST_F(TagTest, AFailedAddRaisesTheDsnFileText) {
    RecordingHost host(OnError::Throw);
    SetCompleteAdd(host);
    Installer().addResult = platform::FALSE;
    ProcessTagRequest(&host);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], (RaisedError{kTitle, kCreateFailed}));
    // One request shows that a failed ADD is not tried again.
    EXPECT_EQ(Requests(), kAdd);
}

TEST_F(TagTest, WithoutAnInstallerAddShowsTheBoxOnceThenRaises) {
    // SetUp has put the recording installer in place; clearing both the files and the search
    // results takes it away again.
    World().files.clear();
    World().searchFinds.clear();
    RecordingHost host(OnError::Throw);
    SetCompleteAdd(host);
    ProcessTagRequest(&host);
    EXPECT_EQ(World().messageBoxes.size(), 1u);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].detail, kCreateFailed);
}

// The same absent installer as for the ADD above, but no error is expected. This test registers no
// data source "shop", unlike ActionWordTest, where a REMOVE that cannot run raises kRemoveFailed.
TEST_F(TagTest, WithoutAnInstallerRemoveShowsTheBoxOnceAndRaisesNothing) {
    World().files.clear();
    World().searchFinds.clear();
    RecordingHost host(OnError::Throw);
    host.Set("ACTION", "REMOVE").Set("DSN", "DSN=shop");
    ProcessTagRequest(&host);
    EXPECT_EQ(World().messageBoxes.size(), 1u);
    EXPECT_TRUE(host.errors.empty());
}

// ---- The error funnel ----

struct FunnelCase {
    const char* name;
    // May throw a value of any type, since the host's code is not bound to std::exception.
    std::function<void()> hostThrows;  // from GetAttributeValue
    std::vector<std::string> expectedErrors;
};

class ErrorFunnelTest : public TagTest, public ::testing::WithParamInterface<FunnelCase> {};

// ACTION is the first value the tag reads, so the exception arrives before any request is built,
// and the installer must not have been called.
TEST_P(ErrorFunnelTest, TurnsForeignExceptionsIntoTheUnexpectedErrorText) {
    RecordingHost host(OnError::Return);
    SetCompleteAdd(host);
    host.throwFromGetAttributeValue = GetParam().hostThrows;
    ProcessTagRequest(&host);
    std::vector<std::string> details;
    for (const RaisedError& error : host.errors) {
        EXPECT_EQ(error.title, kTitle);
        details.push_back(error.detail);
    }
    EXPECT_EQ(details, GetParam().expectedErrors);
    EXPECT_TRUE(Installer().calls.empty());
}

// The int is there because it has no base class: handlers for std::exception do not see it, and it
// takes a catch of everything to turn it into the same text.
INSTANTIATE_TEST_SUITE_P(Cases, ErrorFunnelTest,
                         ::testing::Values(FunnelCase{"OutOfMemory", [] { throw std::bad_alloc(); }, {kUnexpected}},
                                           FunnelCase{"StandardException",
                                                      [] { throw std::runtime_error("host fault"); },
                                                      {kUnexpected}},
                                           FunnelCase{"AnyValue", [] { throw 42; }, {kUnexpected}}),
                         [](const ::testing::TestParamInfo<FunnelCase>& info) { return std::string(info.param.name); });

// `other` is a different object from the host's own hostException, so the test shows that the very
// pointer that was thrown is handed back. It is not a foreign exception: no error is raised for
// it.
TEST_F(TagTest, ThehostsExceptionComesBackAsTheSamePointer) {
    CCFXException other;
    RecordingHost host(OnError::Return);
    SetCompleteAdd(host);
    host.throwFromGetAttributeValue = [&] { throw &other; };
    ProcessTagRequest(&host);
    EXPECT_TRUE(host.errors.empty());
    ASSERT_EQ(host.handedBack.size(), 1u);
    EXPECT_EQ(host.handedBack[0], &other);
}

// The missing DSN makes the host throw, and handing that exception back makes it throw again. This
// second throw has to reach the caller.
TEST_F(TagTest, AnExceptionFromRaiseHostExceptionLeavesToTheHost) {
    RecordingHost host(OnError::Throw);
    host.throwFromRaiseHostException = true;
    SetCompleteAdd(host);
    host.Remove("DSN");
    try {
        ProcessTagRequest(&host);
        // Reached when ProcessTagRequest returns normally, which would otherwise let the test pass
        // without its check in the handler.
        ADD_FAILURE() << "expected the host's exception to leave ProcessTagRequest";
    } catch (CCFXException* exception) {
        EXPECT_EQ(exception, &host.hostException);
    }
    // Still one error, the one for DSN: the exception on its way out is not reported as an
    // unexpected one as well.
    EXPECT_EQ(host.errors.size(), 1u);
}

// The 7 leads to the unexpected-error report, and the host throws out of that report. The
// exception then leaves directly, without the handing back that follows a throw from a
// missing-attribute error, so handedBack stays empty.
TEST_F(TagTest, AnExceptionFromTheUnexpectedErrorReportLeavesToTheHost) {
    RecordingHost host(OnError::Throw);
    SetCompleteAdd(host);
    host.throwFromGetAttributeValue = [] { throw 7; };
    try {
        ProcessTagRequest(&host);
        ADD_FAILURE() << "expected the host's exception to leave ProcessTagRequest";
    } catch (CCFXException* exception) {
        EXPECT_EQ(exception, &host.hostException);
    }
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].detail, kUnexpected);
    EXPECT_TRUE(host.handedBack.empty());
}
