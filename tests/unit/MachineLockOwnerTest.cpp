// The machine-wide lock's owner decision over synthetic descriptors: a mutex
// that another process made is used only when its owner may write ODBC.INI
// of either registry view, its groups counted by Windows' access check, or,
// where that check cannot answer, by an entry that names the owner itself.
// The mutex this process makes takes its list from both views' writers, the
// refusing entries first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TagFixture.h"
#include "installer/InstallerRecord.h"
#include "installer/MachineInstallerLock.h"
#include "installer/SQLConfigDataSource.h"

namespace {

using memory_world::AccessEntry;
using platform::ACCESS_ALLOWED_ACE_TYPE;
using platform::ACCESS_DENIED_ACE_TYPE;

constexpr char kSystem[] = "S-1-5-18";
constexpr char kAdministrators[] = "S-1-5-32-544";
constexpr char kUsers[] = "S-1-5-32-545";
constexpr char kIisIusrs[] = "S-1-5-32-568";
constexpr char kEveryone[] = "S-1-1-0";
constexpr char kThisHost[] = "S-1-5-21-7-7-7-1001";   // the account this process runs as
constexpr char kOtherHost[] = "S-1-5-21-7-7-7-2002";  // the account of the host that made the mutex
constexpr char kStranger[] = "S-1-5-21-9-9-9-666";

constexpr platform::DWORD kAll = platform::KEY_ALL_ACCESS;
constexpr platform::DWORD kWrite = platform::KEY_SET_VALUE | platform::KEY_CREATE_SUB_KEY;
constexpr platform::DWORD kRead = platform::KEY_READ;
constexpr platform::DWORD kMutexRights = platform::SYNCHRONIZE | platform::MUTEX_MODIFY_STATE | platform::READ_CONTROL;

AccessEntry Allow(const char* sid, platform::DWORD mask) { return {ACCESS_ALLOWED_ACE_TYPE, 0, mask, sid}; }
AccessEntry Deny(const char* sid, platform::DWORD mask) { return {ACCESS_DENIED_ACE_TYPE, 0, mask, sid}; }

// What a key of a fresh system grants, before the site's own entries.
std::vector<AccessEntry> DefaultList(std::vector<AccessEntry> siteEntries) {
    std::vector<AccessEntry> list = {Allow(kSystem, kAll), Allow(kAdministrators, kAll), Allow(kUsers, kRead)};
    list.insert(list.begin(), siteEntries.begin(), siteEntries.end());
    return list;
}

constexpr char kSquattedByOtherHost[] =
    "The ODBC installer's machine-wide lock (Global\\PLENK.ODBC.INI) belongs to S-1-5-21-7-7-7-2002, an account that "
    "may not write ODBC.INI; the request was not made.";
constexpr char kSquattedByEveryone[] =
    "The ODBC installer's machine-wide lock (Global\\PLENK.ODBC.INI) belongs to S-1-1-0, an account that may not "
    "write ODBC.INI; the request was not made.";
constexpr char kSquattedByStranger[] =
    "The ODBC installer's machine-wide lock (Global\\PLENK.ODBC.INI) belongs to S-1-5-21-9-9-9-666, an account that "
    "may not write ODBC.INI; the request was not made.";
constexpr char kCannotOpen[] =
    "The ODBC installer's machine-wide lock (Global\\PLENK.ODBC.INI) could not be made or opened; the request was "
    "not made.";

struct OwnerCase {
    const char* name;
    const char* owner;                        // of the mutex that exists already
    std::vector<std::string> ownerGroups;     // as Windows' access check counts them
    std::vector<AccessEntry> ownViewEntries;  // the site's, before the default ones
    std::vector<AccessEntry> otherViewEntries;
    // The list the mutex was made with; empty: every account may open it.
    std::vector<AccessEntry> madeWith;
    bool authzAnswers;
    const char* record;  // null: the mutex is used
};

class MachineLockOwnerTest : public TagTest, public ::testing::WithParamInterface<OwnerCase> {
protected:
    void SetUp() override {
        TagTest::SetUp();
        ForgetMachineInstallerLockForTesting();
        // A request finds the installer before it takes the lock; a refusal's
        // record goes to that installer.
        ASSERT_NE(GetInstallerEntry("SQLConfigDataSource"), nullptr);
    }
    void TearDown() override {
        ForgetMachineInstallerLockForTesting();
        if (World().openMutexes.count(World().machineLock) != 0) platform::CloseHandle(World().machineLock);
    }
};

TEST_P(MachineLockOwnerTest, UsesOrRefusesTheExistingMutex) {
    const OwnerCase& scenario = GetParam();
    World().machineLockOwner = scenario.owner;
    World().groupsOf[scenario.owner] = scenario.ownerGroups;
    World().dataSourcesKey.list = DefaultList(scenario.ownViewEntries);
    World().dataSourcesKeyOtherView.list = DefaultList(scenario.otherViewEntries);
    World().machineLockMadeWith.hasList = !scenario.madeWith.empty();
    World().machineLockMadeWith.list = scenario.madeWith;
    if (!scenario.authzAnswers) World().failCallName = "AuthzInitializeContextFromSid";

    platform::HANDLE held = nullptr;
    const platform::BOOL acquired = AcquireMachineInstallerLock(ODBC_ADD_SYS_DSN, kInstallerWaitMilliseconds, &held);

    if (scenario.record == nullptr) {
        EXPECT_TRUE(acquired);
        EXPECT_NE(held, nullptr);
        EXPECT_EQ(held, World().machineLock);
        EXPECT_TRUE(Installer().records.empty()) << Installer().records[0].text;
        EXPECT_TRUE(platform::ReleaseMutex(held));
    } else {
        EXPECT_FALSE(acquired);
        EXPECT_EQ(held, nullptr);
        ASSERT_EQ(Installer().records.size(), 1u);
        EXPECT_EQ(Installer().records[0].code, ODBC_ERROR_CREATE_DSN_FAILED);
        EXPECT_EQ(Installer().records[0].text, scenario.record);
        EXPECT_EQ(World().openMutexes.count(World().machineLock), 0u) << "a refused mutex stays open";
    }
    EXPECT_EQ(World().blocksAllocated, 0) << "a descriptor, list or SID text was not given back";
    EXPECT_EQ(World().installerLockHolders, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MachineLockOwnerTest,
    ::testing::Values(
        OwnerCase{"GrantedThroughAGroup", kOtherHost, {kIisIusrs}, {Allow(kIisIusrs, kWrite)}, {}, {}, true, nullptr},
        OwnerCase{"GrantedByName", kOtherHost, {}, {Allow(kOtherHost, kWrite)}, {}, {}, true, nullptr},
        OwnerCase{"GrantedGenericWrite", kOtherHost, {}, {Allow(kOtherHost, platform::GENERIC_WRITE)}, {}, {}, true,
                  nullptr},
        OwnerCase{"GrantedOnlyOnTheOtherView", kOtherHost, {}, {}, {Allow(kOtherHost, kWrite)}, {}, true, nullptr},
        OwnerCase{"GroupGrantedOnlyOnTheOtherView", kOtherHost, {kIisIusrs}, {}, {Allow(kIisIusrs, kWrite)}, {}, true,
                  nullptr},
        // A grant in either view suffices, even where the other view refuses.
        OwnerCase{"RefusedOnOneViewGrantedOnTheOther", kOtherHost, {}, {Deny(kOtherHost, kWrite)},
                  {Allow(kOtherHost, kWrite)}, {}, true, nullptr},
        OwnerCase{"RefusedOnBothViews", kOtherHost, {kIisIusrs}, {Deny(kOtherHost, kWrite), Allow(kIisIusrs, kWrite)},
                  {Deny(kOtherHost, kWrite), Allow(kIisIusrs, kWrite)}, {}, true, kSquattedByOtherHost},
        OwnerCase{"RefusedThroughAGroupDespiteAGrantByName", kOtherHost, {kIisIusrs},
                  {Deny(kIisIusrs, platform::KEY_SET_VALUE), Allow(kOtherHost, kWrite)}, {}, {}, true,
                  kSquattedByOtherHost},
        OwnerCase{"GrantedOnlyForSubkeys", kOtherHost, {},
                  {{ACCESS_ALLOWED_ACE_TYPE, platform::INHERIT_ONLY_ACE, kWrite, kOtherHost}}, {}, {}, true,
                  kSquattedByOtherHost},
        OwnerCase{"GrantedReadingOnly", kOtherHost, {}, {Allow(kOtherHost, kRead)}, {}, {}, true,
                  kSquattedByOtherHost},
        // The owner's grant came after the mutex was made: the key decides,
        // as it reads now, not the mutex's list.
        OwnerCase{"OwnerGrantedAfterTheMutexWasMade", kOtherHost, {}, {Allow(kOtherHost, kWrite), Allow(kThisHost, kWrite)},
                  {}, {Allow(kThisHost, kMutexRights)}, true, nullptr},
        // This host's grant came after the mutex was made: its list lacks
        // this host, which cannot open it until every host process ends.
        OwnerCase{"ThisHostGrantedAfterTheMutexWasMade", kOtherHost, {}, {Allow(kOtherHost, kWrite), Allow(kThisHost, kWrite)},
                  {}, {Allow(kOtherHost, kMutexRights)}, true, kCannotOpen},
        OwnerCase{"SquattedByEveryone", kEveryone, {}, {Allow(kIisIusrs, kWrite)}, {}, {}, true, kSquattedByEveryone},
        OwnerCase{"SquattedByAnAccountTheKeyDoesNotGrant", kStranger, {kUsers}, {Allow(kOtherHost, kWrite)}, {}, {},
                  true, kSquattedByStranger},
        OwnerCase{"OwnedBySystem", kSystem, {}, {}, {}, {}, true, nullptr},
        OwnerCase{"OwnedByAdministrators", kAdministrators, {}, {}, {}, {}, true, nullptr},
        OwnerCase{"OwnedByThisHostsAccount", kThisHost, {}, {}, {}, {}, true, nullptr},
        // Where the access check cannot answer, only entries that name the
        // owner itself count.
        OwnerCase{"AuthzUnavailableGrantedByName", kOtherHost, {kIisIusrs}, {Allow(kOtherHost, kWrite)}, {}, {},
                  false, nullptr},
        OwnerCase{"AuthzUnavailableGrantedByNameOnTheOtherView", kOtherHost, {}, {}, {Allow(kOtherHost, kWrite)}, {},
                  false, nullptr},
        OwnerCase{"AuthzUnavailableGrantedOnlyThroughAGroup", kOtherHost, {kIisIusrs}, {Allow(kIisIusrs, kWrite)}, {},
                  {}, false, kSquattedByOtherHost},
        OwnerCase{"AuthzUnavailableRefusedByName", kOtherHost, {}, {Deny(kOtherHost, kWrite), Allow(kOtherHost, kWrite)},
                  {}, {}, false, kSquattedByOtherHost}),
    [](const auto& info) { return std::string(info.param.name); });

using MachineLockListTest = MachineLockOwnerTest;

// The mutex this process makes: one entry per writing entry of either view,
// with the mutex's rights; the refusing ones first, wherever they stood.
TEST_F(MachineLockListTest, TheMadeMutexDeniesTheKeysRefusedWritersFirst) {
    // A grant for the subkeys alone lets nobody write the key itself.
    World().dataSourcesKey.list = DefaultList(
        {Allow(kIisIusrs, kWrite), {ACCESS_ALLOWED_ACE_TYPE, platform::INHERIT_ONLY_ACE, kWrite, kUsers}});
    World().dataSourcesKeyOtherView.list =
        DefaultList({Allow(kOtherHost, kWrite), Deny(kStranger, platform::KEY_SET_VALUE)});

    platform::HANDLE held = nullptr;
    ASSERT_TRUE(AcquireMachineInstallerLock(ODBC_ADD_SYS_DSN, kInstallerWaitMilliseconds, &held));
    EXPECT_TRUE(platform::ReleaseMutex(held));

    const std::vector<AccessEntry> expected = {
        Deny(kStranger, kMutexRights),        Allow(kIisIusrs, kMutexRights), Allow(kSystem, kMutexRights),
        Allow(kAdministrators, kMutexRights), Allow(kOtherHost, kMutexRights), Allow(kSystem, kMutexRights),
        Allow(kAdministrators, kMutexRights)};
    ASSERT_EQ(World().machineLockList.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(World().machineLockList[i], expected[i])
            << "entry " << i << ": expected type " << int(expected[i].type) << " " << expected[i].sid << ", got type "
            << int(World().machineLockList[i].type) << " " << World().machineLockList[i].sid;
    }
    EXPECT_TRUE(Installer().records.empty());
    EXPECT_EQ(World().blocksAllocated, 0);
}

// A key without an access list lets every account write it, so every
// account may wait for the mutex.
TEST_F(MachineLockListTest, AKeyWithoutAListLetsEveryoneIn) {
    World().dataSourcesKey.hasList = false;
    World().dataSourcesKeyOtherView.list = DefaultList({});

    platform::HANDLE held = nullptr;
    ASSERT_TRUE(AcquireMachineInstallerLock(ODBC_ADD_SYS_DSN, kInstallerWaitMilliseconds, &held));
    EXPECT_TRUE(platform::ReleaseMutex(held));

    const std::vector<AccessEntry> expected = {Allow(kSystem, kMutexRights), Allow(kAdministrators, kMutexRights),
                                               Allow(kEveryone, kMutexRights)};
    EXPECT_EQ(World().machineLockList, expected);
}

}  // namespace
