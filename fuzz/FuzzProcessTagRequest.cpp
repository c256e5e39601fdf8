// Fuzz target: one tag call on the in-memory platform, from an input that
// scripts the host, the attributes and the world, and may make any one
// platform call fail. After the call it checks what must hold whatever the
// input: every error carries the tag's title and one of the system's detail
// texts; the installer got well-formed lists holding exactly the non-empty
// values in order, and only for ADD and REMOVE; only the host's own exception
// left the call; every reference, block, file and key was given back.
//
// The input is lines of text, each a directive and its argument:
//   host throw|return          the host ends the tag from RaiseTagError, or returns
//   match exact|nocase         how the host matches attribute names
//   missing null|VALUE         what the host answers for an attribute the tag lacks
//   driver present|absent|denied
//   source NAME                a system data source of that name is configured
//   installer search|none|nofunction|addfails|removefails|newer|stub|system
//   selected                   the installer is selected before the call
//   fail N                     the N-th platform call of the tag call fails
//   failname NAME              every platform call of that name fails
//   attr NAME=VALUE            an attribute; \xHH in either stands for one byte
//   null NAME                  a present attribute whose value comes back null
//   hostfails NAME             GetAttributeValue throws std::bad_alloc for NAME
// A refused CloseHandle or LocalFree is not simulated: the world would lose
// its own handle or block, and the library ignores both results anyway.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "RecordingInstaller.h"
#include "installer/InstallerEntry.h"
#include "platform/memory/MemoryWorld.h"
#include "tag/ProcessTagRequest.h"
#include "tests/support/SlotWatchingHost.h"

namespace {

// These texts are compared whole, to the last character, so a wording changed in the tag must be
// changed here too or every input that reaches it aborts.
constexpr char kTitle[] = "Error occurred in tag CFX_PLENK";
constexpr char kDriverText[] = "The MyODBC driver isn't installed.";
constexpr char kCreateFailed[] = "There is a problem to create the DSN file.";
constexpr char kRemoveFailed[] = "There is a problem to remove the DSN file.";
constexpr char kUnexpected[] = "Unexpected error occurred while processing tag.";
constexpr char kCaption[] = "ODBC Installer Error";
constexpr char kNotInstalled[] = "The ODBC installer DLL (ODBCCP32.DLL) is not installed on this system.";
// CheckAttributeOrder expects the ADD attributes in exactly this order, and CheckInstallerCalls
// counts them as 7; a name added here must be counted there as well.
const char* const kAddNames[] = {"DSN", "SERVER", "DATABASE", "USERNAME", "PASSWORD", "PORT", "OPTION"};
const std::string kSearchCopy = "/usr/lib/" PLENK_INSTALLER_LIBRARY_NAME;

// Aborting is how a broken rule reaches the fuzzing engine: it treats the abort as a crash and
// keeps the input. Nothing after a failed check runs.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::abort();
}

// Unlike assert, this stays active when NDEBUG is defined. The message is built before the test,
// so its argument must be valid to evaluate even when the check holds.
void Check(bool holds, const std::string& what) {
    if (!holds) Fail(what);
}

// Folds ASCII letters only and ignores the locale, so bytes above 127 match only themselves.
char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(const std::string& a, const std::string& b) {
    // Equal sizes are what keep b[i] in range in the loop below.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

struct Attribute {
    std::string name;
    // No value means the host answers with a null pointer; an empty string is a different case and
    // gives a pointer to "".
    std::optional<std::string> value;
    bool hostFails = false;
};

// The defaults are what an empty input runs: a throwing host with no attributes, exact name
// matching, an empty answer for anything missing, the driver present and the installer found by
// the search.
struct Script {
    bool hostThrows = true;
    bool matchNoCase = false;
    std::optional<std::string> valueOfMissing = std::string();
    std::string driver = "present";
    std::string installer = "search";
    std::vector<std::string> dataSources;
    bool selected = false;
    // Counted from 1 at the start of the tag call, without the calls of a warm-up; zero or less
    // means no call fails by number.
    int failCall = 0;
    std::string failName;
    std::vector<Attribute> attributes;
};

// Applied in two places: Parse drops such a name from failname, and the beforeCall hook cancels a
// numbered failure that would land on such a call.
bool IsUnsimulatedRefusal(const char* call) {
    return std::strcmp(call, "CloseHandle") == 0 || std::strcmp(call, "LocalFree") == 0;
}

// A malformed escape is not an error; its characters are copied as they stand. This is also how a
// value gets a byte the line format cannot carry, such as \x0A for a newline or \x00 for a NUL.
std::string Unescape(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        // The bound makes sure both digits exist: in "\x41" at i = 0 the size is 4 and 3 < 4
        // holds, while "\x4" fails the test and stays literal text.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const std::string hex = text.substr(i + 2, 2);
            char* end = nullptr;
            const long value = std::strtol(hex.c_str(), &end, 16);
            // strtol must have used both characters. For "\x4g" it stops after the 4, so the
            // backslash is copied and the scan goes on with the x.
            if (end == hex.c_str() + 2) {
                bytes += static_cast<char>(value);
                // Three here and one from the loop header pass over the four characters of the
                // escape.
                i += 3;
                continue;
            }
        }
        bytes += text[i];
    }
    return bytes;
}

// Every input yields a script: unknown words are ignored, so mutated input still runs. A repeated
// setting overwrites the earlier one, while source, attr, null and hostfails add up.
Script Parse(const uint8_t* data, size_t size) {
    Script script;
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        const size_t blank = line.find(' ');
        // Only the first blank separates, so an argument may hold blanks itself. Without a blank,
        // substr takes the whole line as the word and the argument is empty.
        const std::string word = line.substr(0, blank);
        const std::string argument = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (word == "host") {
            script.hostThrows = argument != "return";
        } else if (word == "match") {
            script.matchNoCase = argument == "nocase";
        } else if (word == "missing") {
            // The word null is recognised before unescaping, so "\x6eull" still scripts the
            // four-letter string instead of a null pointer.
            script.valueOfMissing = argument == "null" ? std::nullopt : std::optional<std::string>(Unescape(argument));
        } else if (word == "driver") {
            script.driver = argument;
        } else if (word == "installer") {
            script.installer = argument;
        } else if (word == "source") {
            script.dataSources.push_back(Unescape(argument));
        } else if (word == "selected") {
            script.selected = true;
        } else if (word == "fail") {
            // The remainder keeps the number small enough to have a chance of hitting a call: 203
            // becomes 3, and 200 becomes 0, which fails nothing.
            script.failCall = std::atoi(argument.c_str()) % 200;
        } else if (word == "failname") {
            if (!IsUnsimulatedRefusal(argument.c_str())) script.failName = argument;
        } else if (word == "attr") {
            // The split is at the first equals sign and comes before unescaping. "DSN=DSN=x" gives
            // the name DSN with the value "DSN=x", and \x3D can put an equals sign into the name.
            // Without any sign the value is empty, not null.
            const size_t equals = argument.find('=');
            Attribute attribute;
            attribute.name = Unescape(argument.substr(0, equals));
            attribute.value = equals == std::string::npos ? std::string() : Unescape(argument.substr(equals + 1));
            script.attributes.push_back(attribute);
        } else if (word == "null" || word == "hostfails") {
            Attribute attribute;
            attribute.name = Unescape(argument);
            attribute.value = std::nullopt;
            attribute.hostFails = word == "hostfails";
            script.attributes.push_back(attribute);
        }
        if (end == input.size()) break;
    }
    return script;
}

// The host: serves the script's attributes and records everything.
class FuzzHost : public SlotWatchingHost {
public:
    // Keeps a reference, so the script must outlive the host; both callers declare it first.
    explicit FuzzHost(const Script& script) : script_(script) {}

    struct Asked {
        std::string name;
        bool present;
        std::string answer;  // as the library can read it: up to the first NUL
    };
    std::vector<std::string> presenceAsked;
    std::vector<Asked> asked;
    std::vector<std::pair<std::string, std::string>> errors;
    std::vector<CCFXException*> handedBack;
    // Thrown by address. The checks compare pointers with this object to tell the host's own
    // exception from a foreign one, so it has to live until they are done.
    CCFXException exception;
    bool wrongSlot = false;

    int IsAttributePresent(const char* name) override {
        // Recorded before the lookup, so a question about a missing attribute counts in the order
        // check too.
        presenceAsked.push_back(name);
        return Find(name) != nullptr ? 1 : 0;
    }
    const char* GetAttributeValue(const char* name) override {
        const Attribute* attribute = Find(name);
        // Thrown before the answer is recorded, so asked stays one entry behind presenceAsked.
        // CheckInstallerCalls then finds too few values and accepts no installer call.
        if (attribute != nullptr && attribute->hostFails) throw std::bad_alloc();
        const std::optional<std::string>& value = attribute != nullptr ? attribute->value : script_.valueOfMissing;
        // A null answer is recorded as an empty string, so the expected list leaves it out just
        // like an empty value. A value holding "a", NUL, "b" is recorded as "a".
        asked.push_back(Asked{name, attribute != nullptr, value ? std::string(value->c_str()) : std::string()});
        if (!value) return nullptr;
        answers_.push_back(*value);
        return answers_.back().c_str();
    }
    void RaiseTagError(const char* error, const char* detail) override {
        // Recorded before the throw, since the entry point compares the number of errors with the
        // number of exceptions that came back.
        errors.emplace_back(error, detail);
        if (script_.hostThrows) throw &exception;
    }
    void RaiseHostException(CCFXException* thrown) override { handedBack.push_back(thrown); }

protected:
    // Only sets a mark; the entry point reports it once the tag call is over.
    void HostSlotCalled(int) override { wrongSlot = true; }

private:
    // The first match wins, so a later duplicate is never served. With nocase a scripted "dsn"
    // answers a question for "DSN".
    const Attribute* Find(const char* name) const {
        for (const Attribute& attribute : script_.attributes) {
            if (script_.matchNoCase ? EqualNoCase(attribute.name, name) : attribute.name == name) return &attribute;
        }
        return nullptr;
    }

    const Script& script_;
    std::vector<std::string> answers_;
};

// The world and the recording installer outlive a single input, so they are set up afresh first.
// The script's edits must come after that, or the reset would undo them. An unknown driver or
// installer word changes nothing and leaves the default set-up.
void ScriptWorld(const Script& script) {
    memory_world::ResetWorld();
    ForgetInstallerModuleForTesting();
    InstallRecordingInstaller();
    memory_world::World& world = memory_world::TheWorld();
    world.driverKeyExists = script.driver != "absent";
    world.driverKeyAllowsFullAccess = script.driver != "denied";
    world.systemDataSources = script.dataSources;
    // A copy taken before the edits, so a branch can put the same installer at the system path
    // even after erasing the searched one.
    memory_world::File recording = world.files[kSearchCopy];
    if (script.installer == "none") {
        world.files.clear();
        world.searchFinds.clear();
    } else if (script.installer == "nofunction") {
        // The file stays where it is but exports nothing, which is different from having no
        // installer at all.
        world.files[kSearchCopy].exports.clear();
    } else if (script.installer == "addfails") {
        TheInstaller().addResult = platform::FALSE;
    } else if (script.installer == "removefails") {
        TheInstaller().removeResult = platform::FALSE;
    } else if (script.installer == "newer") {
        world.files[kSearchCopy].hasVersion = true;
        world.files[kSearchCopy].version = memory_world::Version(1, 0, 0, 0);
        recording.hasVersion = true;
        recording.version = memory_world::Version(2, 0, 0, 0);
        world.files[world.SystemPath()] = recording;
    } else if (script.installer == "stub") {
        memory_world::File stub = recording;
        stub.size = 100;
        world.files[world.SystemPath()] = stub;
    } else if (script.installer == "system") {
        // Removing both the file and the search result leaves the system path as the only place
        // that holds the installer.
        world.files.erase(kSearchCopy);
        world.searchFinds.clear();
        world.files[world.SystemPath()] = recording;
    }
}

// Runs a whole REMOVE in the scripted world before the call under test. The entry point sets the
// failures only afterwards, so they cannot strike here. The recorded installer calls and message
// boxes are cleared so that the checks see the tested call alone; the log of platform calls is
// kept.
void WarmUp() {
    Script remove;
    // A throwing host could let a pointer to its exception escape from here, after the host itself
    // is gone.
    remove.hostThrows = false;
    remove.attributes = {{"ACTION", std::string("REMOVE"), false}, {"DSN", std::string("DSN=warm-up"), false}};
    FuzzHost host(remove);
    ProcessTagRequest(&host);
    TheInstaller().calls.clear();
    memory_world::TheWorld().messageBoxes.clear();
}

// The blank at the end belongs to the text and takes part in the comparison.
std::string MissingText(const std::string& name) { return "The required attribute " + name + " was not passed to the tag. "; }

// The action appears as the host answered it, cut at the first NUL and not folded to upper case.
std::string InvalidText(const std::string& action) {
    return "An invalid ACTION attribute (" + action + ") was specified. Valid attributes are ADD and REMOVE.";
}

std::string MissingFunctionText(const std::string& program, const std::string& installer) {
    return "The program " + program +
           ", or one of its DLLs attempted to call the function SQLConfigDataSource which is not supported in the "
           "loaded ODBC installer DLL (" +
           installer + ").  Press OK to proceed.";
}

void CheckErrors(const FuzzHost& host) {
    const std::string action = !host.asked.empty() && host.asked[0].name == "ACTION" ? host.asked[0].answer : "";
    for (const auto& [title, detail] : host.errors) {
        Check(title == kTitle, "an error with another title: " + title);
        bool known = detail == kDriverText || detail == kCreateFailed || detail == kRemoveFailed || detail == kUnexpected ||
                     detail == InvalidText(action);
        // A missing-attribute text is accepted only for a name whose presence the tag asked for in
        // this call.
        for (const std::string& name : host.presenceAsked) known = known || detail == MissingText(name);
        Check(known, "an error with a detail of its own: " + detail);
    }
}

void CheckAttributeOrder(const FuzzHost& host) {
    // ACTION first, then for ADD the seven in order, for REMOVE the DSN.
    std::vector<std::string> expected = {"ACTION"};
    const std::string action = !host.asked.empty() ? host.asked[0].answer : "";
    if (EqualNoCase(action, "ADD")) {
        for (const char* name : kAddNames) expected.push_back(name);
    } else if (EqualNoCase(action, "REMOVE")) {
        expected.push_back("DSN");
    }
    // An error may end the tag early, so the questions only have to be a beginning of the expected
    // order. For ADD that is at most eight, for an unknown action just one.
    Check(host.presenceAsked.size() <= expected.size(), "more attributes asked for than the action reads");
    for (size_t i = 0; i < host.presenceAsked.size(); ++i) {
        Check(host.presenceAsked[i] == expected[i], "attribute asked out of order: " + host.presenceAsked[i]);
    }
    Check(host.asked.size() <= host.presenceAsked.size(), "a value fetched without asking for its presence");
    for (size_t i = 0; i < host.asked.size(); ++i) {
        // Comparing by index means a question may go without a fetch only after the last fetched
        // value. Asking for ACTION, DSN, SERVER but fetching ACTION, SERVER fails at i = 1.
        Check(host.asked[i].name == host.presenceAsked[i], "a value fetched for another name");
    }
}

void CheckInstallerCalls(const FuzzHost& host) {
    const std::string action = !host.asked.empty() ? host.asked[0].answer : "";
    const bool add = EqualNoCase(action, "ADD");
    const bool remove = EqualNoCase(action, "REMOVE");
    const std::vector<InstallerCall>& calls = TheInstaller().calls;
    if (!add && !remove) {
        Check(calls.empty(), "the installer was called for neither ADD nor REMOVE");
        return;
    }
    const size_t read = add ? 7 : 1;
    // The extra one is ACTION, so a call needs 8 fetched values for ADD and 2 for REMOVE.
    if (!calls.empty()) Check(host.asked.size() == read + 1, "the installer was called before every value was read");
    std::string list;
    // Starts at 1 because entry 0 is the action. Each value ends in a NUL and one more closes the
    // list: "DSN=a", "", "PORT=1" give "DSN=a", NUL, "PORT=1", NUL, NUL.
    for (size_t i = 1; i < host.asked.size(); ++i) {
        if (!host.asked[i].answer.empty()) list += host.asked[i].answer + '\0';
    }
    // With no value left the list must still end in two NULs, so the first is added here and the
    // second below.
    if (list.empty()) list += '\0';
    list += '\0';
    std::vector<platform::WORD> requests;
    for (const InstallerCall& call : calls) {
        Check(call.window == nullptr, "a window was passed to the installer");
        Check(call.driver == "MySQL", "another driver: " + call.driver);
        Check(call.attributes == list, "the list is not the non-empty values in order");
        requests.push_back(call.request);
    }
    // ADD: the add request alone, REMOVE: the remove request alone; either
    // may be lost to a fault of the binding.
    const std::vector<platform::WORD> expected{add ? platform::WORD{4} : platform::WORD{6}};
    const bool expectedOrder = requests.empty() || requests == expected;
    Check(expectedOrder, "the installer requests are out of order");
}

void CheckMessageBoxes() {
    const memory_world::World& world = memory_world::TheWorld();
    for (const memory_world::MessageBoxShown& box : world.messageBoxes) {
        Check(box.caption == kCaption && box.owner == nullptr && box.type == 0x40, "a message box of another kind");
        bool known = box.text == kNotInstalled || box.text.empty();
        // The box may name the main program or an empty one, together with an empty path, a file
        // of the world or one of the two installer paths. Those two are tried separately because
        // ScriptWorld may have taken them out of the files.
        for (const std::string& program : {world.mainProgram, std::string()}) {
            known = known || box.text == MissingFunctionText(program, "");
            for (const auto& file : world.files) known = known || box.text == MissingFunctionText(program, file.first);
            known = known || box.text == MissingFunctionText(program, kSearchCopy) ||
                    box.text == MissingFunctionText(program, world.SystemPath());
        }
        Check(known, "a message box with a text of its own: " + box.text);
    }
}

// A release call that the platform refused leaves its resource held; that
// is the platform's failure, not the library's.
bool ReleaseRefused(const Script& script, int failedCall, const char* release) {
    const memory_world::World& world = memory_world::TheWorld();
    if (script.failName == release) return true;
    // failedCall counts from 1 and the log from 0, hence the minus one. The number may lie past
    // the last call made, in which case nothing was refused.
    return failedCall > 0 && failedCall <= static_cast<int>(world.calls.size()) && world.calls[failedCall - 1] == release;
}

void CheckBalance(const Script& script, int failedCall) {
    const memory_world::World& world = memory_world::TheWorld();
    // A refused FreeLibrary ends the whole balance check, not just the module counts.
    if (ReleaseRefused(script, failedCall, "FreeLibrary")) return;
    const platform::HMODULE cached = InstallerModuleForTesting();
    // An installer still cached after the call may keep one reference; with none cached, the total
    // has to be zero.
    Check(world.TotalModuleReferences() == (cached != nullptr ? 1 : 0), "installer references left over");
    if (cached != nullptr) Check(world.modules.at(cached).references == 1, "the cached module lost its reference");
    Check(world.versionLibraryReferences == 0, "version library references left over");
    Check(world.openFiles == 0, "a file left open");
    if (!ReleaseRefused(script, failedCall, "RegCloseKey")) Check(world.openKeys == 0, "a registry key left open");
    Check(world.installerLockHolders == 0, "the installer lock left held");
    if (!ReleaseRefused(script, failedCall, "LocalUnlock")) Check(world.blocksLocked == 0, "a version block left locked");
    Check(world.blocksAllocated == 0, "a version block left over");
}

}  // namespace

// The order matters: the world is scripted, then warmed up, and only then are the failures set, so
// that they strike the tested call alone. The checks run after the call has ended, whichever way
// it ended.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const Script script = Parse(data, size);
    ScriptWorld(script);
    if (script.selected) WarmUp();
    memory_world::World& world = memory_world::TheWorld();
    // The log still holds the warm-up's calls, so the number is shifted by its length: after 12
    // calls, "fail 3" means call 15. The local copy is kept for CheckBalance because the hook may
    // reset the world's number.
    const int failedCall = script.failCall > 0 ? static_cast<int>(world.calls.size()) + script.failCall : 0;
    world.failCallNumber = failedCall;
    world.failCallName = script.failName;
    world.beforeCall = [](const char* call) {
        memory_world::World& current = memory_world::TheWorld();
        // The log's size plus one is taken as the number of the call about to run. The failure is
        // dropped, not moved on to the next call.
        if (IsUnsimulatedRefusal(call) && current.failCallNumber == static_cast<int>(current.calls.size()) + 1) {
            current.failCallNumber = 0;
        }
    };

    FuzzHost host(script);
    bool hostExceptionLeft = false;
    try {
        ProcessTagRequest(&host);
    } catch (CCFXException* thrown) {
        Check(thrown == &host.exception, "a foreign CCFXException left the call");
        hostExceptionLeft = true;
    } catch (...) {
        Fail("an exception other than the host's own left the call");
    }

    Check(!host.wrongSlot, "the library called one of the host's own slots");
    CheckErrors(host);
    if (script.hostThrows) {
        Check(host.errors.size() <= 1, "the tag went on after the host ended it");
        // The host's exception comes back once: handed back, or out of the call
        // when it was thrown from the unexpected-error report itself.
        Check(host.handedBack.size() + (hostExceptionLeft ? 1 : 0) == host.errors.size(),
              "the host's exception was not handed back exactly once");
        for (CCFXException* thrown : host.handedBack) Check(thrown == &host.exception, "a foreign pointer handed back");
    } else {
        Check(!hostExceptionLeft && host.handedBack.empty(), "a returning host got an exception back");
    }
    // Has to pass before CheckInstallerCalls, which takes the first answer as the action and the
    // rest as the list without looking at their names.
    CheckAttributeOrder(host);
    CheckInstallerCalls(host);
    CheckMessageBoxes();
    CheckBalance(script, failedCall);
    return 0;
}
