// The binary contract between a host and PLENK.so, seen from a host that was
// compiled apart from the library: the library must call each operation
// through its slot and hand the host's own exception pointer back.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// The host's exception type: only its name and that it is a class matter.
class CCFXException {
public:
    int serial = 0;
};

namespace {

// The host's request interface, by slot number.
class HostRequest {
public:
    // The place of each virtual function in this declaration is what the library calls by, so the
    // order is the contract. Inserting, removing or reordering one here shifts the ones after it,
    // and the library would then land on a neighbour.
    virtual void Slot0() { Wrong(0); }
    virtual int Slot1IsAttributePresent(const char* name) {
        calls.push_back("1 " + std::string(name));
        return attributes.count(name) != 0 ? 1 : 0;
    }
    // The pointer leads into the attributes map, so it holds only while that entry stays
    // unchanged. A missing name gives an empty string rather than null, which is why one expected
    // message below reads "ACTION attribute ()".
    virtual const char* Slot2GetAttributeValue(const char* name) {
        calls.push_back("2 " + std::string(name));
        auto found = attributes.find(name);
        return found == attributes.end() ? "" : found->second.c_str();
    }
    virtual void Slot3() { Wrong(3); }
    virtual void Slot4() { Wrong(4); }
    virtual void Slot5() { Wrong(5); }
    virtual void Slot6() { Wrong(6); }
    virtual void Slot7() { Wrong(7); }
    virtual void Slot8() { Wrong(8); }
    virtual void Slot9() { Wrong(9); }
    virtual void Slot10() { Wrong(10); }
    virtual void Slot11() { Wrong(11); }
    virtual void Slot12RaiseTagError(const char* error, const char* detail) {
        calls.push_back("12 " + std::string(error) + ": " + detail);
        // The address of a member is thrown, so a test can later tell by comparing pointers that
        // the very same exception came back. With throwOnError off the call returns and the
        // library carries on.
        if (throwOnError) throw &exception;
    }
    virtual void Slot13RaiseHostException(CCFXException* thrown) {
        calls.push_back("13");
        handedBack = thrown;
    }
    // Under the Itanium C++ ABI a virtual destructor takes two table entries, so declared first it
    // would move Slot0 to index 2.
    virtual ~HostRequest() = default;  // after every slot the library uses

    std::map<std::string, std::string> attributes;
    bool throwOnError = true;
    CCFXException exception;
    CCFXException* handedBack = nullptr;
    std::vector<std::string> calls;

private:
    // A wrong call is recorded, not failed on the spot: it shows up as an extra entry when a test
    // compares the whole call list.
    void Wrong(int slot) { calls.push_back("wrong slot " + std::to_string(slot)); }
};

using ProcessTagRequestFunction = void (*)(HostRequest*);

class ContractTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A unixODBC configuration of the test's own, with the driver registered.
        sandbox_ = std::filesystem::temp_directory_path() / ("plenk-contract-" + std::to_string(getpid()));
        std::filesystem::create_directories(sandbox_);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the library is loaded. No test here passes a valid ACTION.
        std::ofstream(sandbox_ / "odbcinst.ini") << "[MySQL]\nDriver=/nonexistent/driver.so\n";
        setenv("ODBCSYSINI", sandbox_.c_str(), 1);
        library_ = dlopen(PLENK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        processTagRequest_ = reinterpret_cast<ProcessTagRequestFunction>(dlsym(library_, "ProcessTagRequest"));
        // A fatal failure in SetUp skips the test body but still runs TearDown, hence the null
        // check before dlclose.
        ASSERT_NE(processTagRequest_, nullptr);
    }
    void TearDown() override {
        if (library_ != nullptr) dlclose(library_);
        std::filesystem::remove_all(sandbox_);
    }

    ProcessTagRequestFunction processTagRequest_ = nullptr;

private:
    std::filesystem::path sandbox_;
    void* library_ = nullptr;
};

const std::string kMissingAction =
    "12 Error occurred in tag CFX_PLENK: The required attribute ACTION was not passed to the tag. ";

// ACTION is absent, so slot 12 throws; the library catches the pointer and passes it to slot 13.
// No "2 ACTION" appears, because the throw ends the request before the value is read.
TEST_F(ContractTest, TheHostsExceptionFromRaiseTagErrorComesBackAsTheSamePointer) {
    HostRequest host;
    processTagRequest_(&host);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"1 ACTION", kMissingAction, "13"}));
    EXPECT_EQ(host.handedBack, &host.exception);
}

TEST_F(ContractTest, EachOperationIsCalledThroughItsSlot) {
    HostRequest host;
    host.throwOnError = false;
    host.attributes["ACTION"] = "MODIFY";
    processTagRequest_(&host);
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"1 ACTION", "2 ACTION",
                                        "12 Error occurred in tag CFX_PLENK: An invalid ACTION attribute (MODIFY) "
                                        "was specified. Valid attributes are ADD and REMOVE."}));
    // Nothing was thrown, so slot 13 is not called and the pointer keeps its initial null.
    EXPECT_EQ(host.handedBack, nullptr);
}

// When slot 12 returns, the missing attribute does not stop the request: the library reads the
// value, gets an empty string and reports that as a second error.
TEST_F(ContractTest, AReturningHostSeesEveryErrorInTurn) {
    HostRequest host;
    host.throwOnError = false;
    processTagRequest_(&host);
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"1 ACTION", kMissingAction, "2 ACTION",
                                        "12 Error occurred in tag CFX_PLENK: An invalid ACTION attribute () was "
                                        "specified. Valid attributes are ADD and REMOVE."}));
}

// The override first records the pointer, then throws it again from inside slot 13, so it has to
// travel out through the library's own frames to the catch below.
TEST_F(ContractTest, AHostExceptionThrownFromRaiseHostExceptionReachesTheHost) {
    struct RethrowingHost : HostRequest {
        void Slot13RaiseHostException(CCFXException* thrown) override {
            HostRequest::Slot13RaiseHostException(thrown);
            throw thrown;
        }
    } host;
    CCFXException* caught = nullptr;
    try {
        processTagRequest_(&host);
    } catch (CCFXException* exception) {
        caught = exception;
    }
    EXPECT_EQ(caught, &host.exception);
}

}  // namespace
