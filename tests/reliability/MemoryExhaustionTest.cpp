// Memory running out at every allocation that one tag call reaches: the n-th
// allocation fails, for every n, with operator new throwing (Linux) and with
// operator new returning null (msvcrt on Windows). The tag's own texts and
// list turn into the unexpected-error text (or the host's own exception,
// thrown from that error, passing back to the host); a version block of the
// installer selection falls back to the search copy. Nothing leaks and every
// reference, block and handle is given back.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "RecordingHost.h"
#include "RecordingInstaller.h"
#include "installer/InstallerEntry.h"
#include "platform/memory/MemoryWorld.h"
#include "tag/ProcessTagRequest.h"

using allocation_counter::Failure;
using allocation_counter::Kind;
using allocation_counter::Pause;
using OnError = RecordingHost::OnError;

namespace {

constexpr char kTitle[] = "Error occurred in tag CFX_PLENK";
constexpr char kUnexpected[] = "Unexpected error occurred while processing tag.";
const std::string kSearchCopy = "/usr/lib/" PLENK_INSTALLER_LIBRARY_NAME;

// The recording host, with its own bookkeeping left out of the count.
class PausingHost : public RecordingHost {
public:
    using RecordingHost::RecordingHost;
    int IsAttributePresent(const char* name) override {
        Pause pause;
        return RecordingHost::IsAttributePresent(name);
    }
    const char* GetAttributeValue(const char* name) override {
        Pause pause;
        return RecordingHost::GetAttributeValue(name);
    }
    void RaiseTagError(const char* error, const char* detail) override {
        Pause pause;
        RecordingHost::RaiseTagError(error, detail);
    }
    void RaiseHostException(CCFXException* exception) override {
        Pause pause;
        RecordingHost::RaiseHostException(exception);
    }
};

platform::BOOL WINAPI PausingInstaller(platform::HWND window, platform::WORD request, const char* driver,
                                       const char* attributes) {
    Pause pause;
    auto recording = reinterpret_cast<platform::SQLConfigDataSourceFunction>(RecordingInstallerEntry());
    return recording(window, request, driver, attributes);
}

struct ExhaustionCase {
    const char* name;
    OnError onError;
    std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
    std::optional<std::string> valueOfMissing;
    bool newerSystemCopy;     // both copies carry versions: the selection allocates two blocks
    bool installerSelected;   // the installer module is cached before the call
};

void PrintTo(const ExhaustionCase& exhaustionCase, std::ostream* out) { *out << exhaustionCase.name; }

std::string Long(const std::string& keyword, size_t length) { return keyword + "=" + std::string(length, 'v'); }

std::vector<std::pair<std::string, std::optional<std::string>>> CompleteAdd(size_t valueLength = 0) {
    auto value = [&](const std::string& keyword, const std::string& shortValue) {
        return valueLength == 0 ? shortValue : Long(keyword, valueLength);
    };
    return {{"ACTION", "ADD"},
            {"DSN", value("DSN", "DSN=shop")},
            {"SERVER", value("SERVER", "SERVER=127.0.0.1")},
            {"DATABASE", value("DATABASE", "DATABASE=sales")},
            {"USERNAME", value("UID", "UID=app")},
            {"PASSWORD", value("PWD", "PWD=s3cret")},
            {"PORT", value("PORT", "PORT=3306")},
            {"OPTION", value("OPTION", "OPTION=3")}};
}

std::vector<std::pair<std::string, std::optional<std::string>>> Without(
    std::vector<std::pair<std::string, std::optional<std::string>>> attributes, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        for (auto it = attributes.begin(); it != attributes.end(); ++it) {
            if (it->first == name) {
                attributes.erase(it);
                break;
            }
        }
    }
    return attributes;
}

// What one call did, as the host and the installer saw it.
struct Outcome {
    std::vector<RaisedError> errors;
    std::vector<CCFXException*> handedBack;
    bool hostExceptionLeft = false;  // the host's own pointer came out of the call
    std::vector<std::string> installerCalls;
    std::string installerModule;
    std::vector<Kind> allocations;
};

class MemoryExhaustionTest : public ::testing::TestWithParam<ExhaustionCase> {
protected:
    void Script() {
        memory_world::ResetWorld();
        ForgetInstallerModuleForTesting();
        InstallRecordingInstaller();
        memory_world::World& world = memory_world::TheWorld();
        world.files[kSearchCopy].exports["SQLConfigDataSource"] = reinterpret_cast<platform::FARPROC>(&PausingInstaller);
        if (GetParam().newerSystemCopy) {
            world.files[kSearchCopy].hasVersion = true;
            world.files[kSearchCopy].version = memory_world::Version(1, 0, 0, 0);
            memory_world::File newer;
            newer.hasVersion = true;
            newer.version = memory_world::Version(2, 0, 0, 0);
            newer.exports["SQLConfigDataSource"] = reinterpret_cast<platform::FARPROC>(&PausingInstaller);
            world.files[world.SystemPath()] = newer;
        }
        if (GetParam().installerSelected) {
            PausingHost warmUp(OnError::Return);
            warmUp.Set("ACTION", "REMOVE").Set("DSN", "DSN=warm-up");
            ProcessTagRequest(&warmUp);
            ASSERT_TRUE(warmUp.errors.empty());
            TheInstaller().calls.clear();
        }
        world.beforeCall = [](const char* call) {
            if (allocation_counter::EnterPlatform(call)) {
                // The next call's number: this one is not yet recorded.
                memory_world::TheWorld().failCallNumber = static_cast<int>(memory_world::TheWorld().calls.size()) + 1;
            }
        };
    }

    Outcome Run(int failAt, Failure failure) {
        Script();
        PausingHost host(GetParam().onError);
        for (const auto& [name, value] : GetParam().attributes) host.Set(name, value);
        host.valueOfMissing = GetParam().valueOfMissing;

        Outcome outcome;
        allocation_counter::Arm(failAt, failure);
        try {
            ProcessTagRequest(&host);
        } catch (CCFXException* thrown) {
            allocation_counter::Disarm();
            EXPECT_EQ(thrown, &host.hostException) << "an exception other than the host's own left the call";
            outcome.hostExceptionLeft = true;
        }
        allocation_counter::Disarm();
        memory_world::World& world = memory_world::TheWorld();
        world.beforeCall = nullptr;

        outcome.errors = host.errors;
        outcome.handedBack = host.handedBack;
        for (const InstallerCall& call : TheInstaller().calls) {
            outcome.installerCalls.push_back(std::to_string(call.request) + " " + call.attributes);
        }
        outcome.installerModule = world.PathOf(InstallerModuleForTesting());
        outcome.allocations = allocation_counter::Counted();

        // Whatever failed, nothing is kept but the cached installer module.
        EXPECT_EQ(allocation_counter::Outstanding(), 0) << "texts of the library were not freed";
        EXPECT_EQ(world.TotalModuleReferences(), InstallerModuleForTesting() != nullptr ? 1 : 0);
        EXPECT_EQ(world.versionLibraryReferences, 0);
        EXPECT_EQ(world.blocksAllocated, 0);
        EXPECT_EQ(world.blocksLocked, 0);
        EXPECT_EQ(world.openFiles, 0);
        EXPECT_EQ(world.openKeys, 0);
        EXPECT_TRUE(world.messageBoxes.empty()) << world.messageBoxes.front().text;
        for (const RaisedError& error : outcome.errors) EXPECT_EQ(error.title, kTitle);
        return outcome;
    }

    void RunEveryFailure(Failure failure) {
        const Outcome alone = Run(0, failure);
        ASSERT_FALSE(alone.allocations.empty()) << "the call allocated nothing that the test could fail";
        ASSERT_LT(alone.allocations.size(), 4096u);
        int failedTexts = 0;
        int failedBlocks = 0;
        for (size_t n = 1; n <= alone.allocations.size(); ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(alone.allocations.size()));
            const Outcome failed = Run(static_cast<int>(n), failure);
            ASSERT_GE(failed.allocations.size(), n) << "the call no longer reaches this allocation";
            if (alone.allocations[n - 1] == Kind::Text) {
                ++failedTexts;
                ExpectUnexpectedError(alone, failed);
            } else {
                ++failedBlocks;
                ExpectSearchCopyFallback(alone, failed);
            }
        }
        RecordProperty("allocations", static_cast<int>(alone.allocations.size()));
        std::printf("[ figures  ] %s, %s: %zu allocations reached; %d text and %d version block failures\n",
                    GetParam().name, failure == Failure::Throw ? "throwing" : "returning null",
                    alone.allocations.size(), failedTexts, failedBlocks);
    }

    // A text or the list could not grow: the call ends in the unexpected-error
    // text, after the errors and installer calls that came before it.
    static void ExpectUnexpectedError(const Outcome& alone, const Outcome& failed) {
        ASSERT_FALSE(failed.errors.empty()) << "the failure was not reported";
        EXPECT_EQ(failed.errors.back(), (RaisedError{kTitle, kUnexpected}));
        ASSERT_LE(failed.errors.size(), alone.errors.size() + 1);
        for (size_t i = 0; i + 1 < failed.errors.size(); ++i) EXPECT_EQ(failed.errors[i], alone.errors[i]);
        ASSERT_LE(failed.installerCalls.size(), alone.installerCalls.size());
        for (size_t i = 0; i < failed.installerCalls.size(); ++i) {
            EXPECT_EQ(failed.installerCalls[i], alone.installerCalls[i]);
        }
        // A host that throws from RaiseTagError gets that exception back as its own.
        EXPECT_EQ(failed.hostExceptionLeft, GetParam().onError == OnError::Throw);
        EXPECT_TRUE(failed.handedBack.empty());
    }

    // A version block could not be had: the selection keeps the search copy,
    // and the tag goes on as it does alone.
    static void ExpectSearchCopyFallback(const Outcome& alone, const Outcome& failed) {
        EXPECT_EQ(failed.installerModule, kSearchCopy);
        EXPECT_EQ(failed.errors, alone.errors);
        EXPECT_EQ(failed.installerCalls, alone.installerCalls);
        EXPECT_EQ(failed.hostExceptionLeft, alone.hostExceptionLeft);
        EXPECT_EQ(failed.handedBack, alone.handedBack);
    }
};

TEST_P(MemoryExhaustionTest, OperatorNewThrowing) { RunEveryFailure(Failure::Throw); }

// msvcrt's operator new returns null instead of throwing; the string turns
// that into its own exception.
TEST_P(MemoryExhaustionTest, OperatorNewReturningNull) { RunEveryFailure(Failure::ReturnNull); }

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryExhaustionTest,
    ::testing::Values(
        ExhaustionCase{"AddThrowingHost", OnError::Throw, CompleteAdd(), std::string(), false, false},
        ExhaustionCase{"AddReturningHost", OnError::Return, CompleteAdd(), std::string(), false, false},
        ExhaustionCase{"AddLongValues", OnError::Return, CompleteAdd(300), std::string(), false, true},
        ExhaustionCase{"AddChoosingTheNewerSystemCopy", OnError::Return, CompleteAdd(), std::string(), true, false},
        ExhaustionCase{"AddMissingPortAndOptionReturningHost", OnError::Return,
                       Without(CompleteAdd(), {"PORT", "OPTION"}), std::string("PORT=1"), false, true},
        ExhaustionCase{"AddMissingDsnThrowingHost", OnError::Throw, Without(CompleteAdd(), {"DSN"}), std::string(),
                       false, false},
        ExhaustionCase{"Remove", OnError::Throw, {{"ACTION", "remove"}, {"DSN", "DSN=shop"}}, std::string(), false,
                       false},
        ExhaustionCase{"InvalidActionReturningHost", OnError::Return, {{"ACTION", std::string(200, 'M')}},
                       std::string(), false, true},
        ExhaustionCase{"MissingActionThenInvalidReturningHost", OnError::Return, {}, std::string("MODIFY"), false,
                       true},
        ExhaustionCase{"NullValuesReturningHost", OnError::Return,
                       {{"ACTION", "ADD"}, {"DSN", std::nullopt}, {"SERVER", std::nullopt}}, std::nullopt, true,
                       false}),
    [](const ::testing::TestParamInfo<ExhaustionCase>& info) { return std::string(info.param.name); });

}  // namespace
