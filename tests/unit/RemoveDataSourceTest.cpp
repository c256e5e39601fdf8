// REMOVE on the in-memory platform: silent when there was nothing to remove
// or the installer removed it, an error when the installer refused and the
// data source is still configured, or when that cannot be told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TagFixture.h"
#include "tag/ProcessTagRequest.h"

using OnError = RecordingHost::OnError;

namespace {

const std::string kRemoveFailed = "There is a problem to remove the DSN file.";
const std::string kDriverKey = "Software\\ODBC\\ODBCINST.INI\\MySQL";
const std::string kShopKey = "Software\\ODBC\\ODBC.INI\\shop";

// One REMOVE request: how the world and the installer are set up, and what must be seen
// afterwards. expectedErrors holds only the details, since the title is the same for each error.
// The last field has a default and must stay last, so that cases which leave it out still
// initialise the others correctly.
struct RemoveCase {
    const char* name;
    std::string dsn;
    std::vector<std::string> dataSources;
    platform::BOOL removeResult;
    bool installerPresent;
    std::string failCall;  // every call of this name fails
    std::vector<std::string> expectedKeys;
    std::vector<std::string> expectedErrors;
    size_t expectedBoxes;
    // Opening a data source's key for reading fails with this, when set.
    platform::LONG dataSourceKeyError = platform::ERROR_SUCCESS;
};

class RemoveDataSourceTest : public TagTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveDataSourceTest, RaisesOnlyWhileARefusedDataSourceIsStillThere) {
    const RemoveCase& c = GetParam();
    World().systemDataSources = c.dataSources;
    World().failCallName = c.failCall;
    World().dataSourceKeyError = c.dataSourceKeyError;
    Installer().removeResult = c.removeResult;
    // Both are cleared, so that there is neither a copy to load nor a path for the library search
    // to answer with.
    if (!c.installerPresent) {
        World().files.clear();
        World().searchFinds.clear();
    }
    // The host throws from RaiseTagError, yet nothing is caught here: ProcessTagRequest has to
    // take the exception itself and give it back through RaiseHostException, which handedBack
    // counts below.
    RecordingHost host(OnError::Throw);
    host.Set("ACTION", "REMOVE").Set("DSN", c.dsn);
    ProcessTagRequest(&host);

    // The order counts too. The driver's key is asked for in each case; the data source's key
    // follows only when the installer did not remove it and the value names a data source that can
    // be looked up.
    EXPECT_EQ(World().keysAsked, c.expectedKeys);
    std::vector<std::string> details;
    for (const RaisedError& error : host.errors) {
        EXPECT_EQ(error.title, kTitle);
        details.push_back(error.detail);
    }
    EXPECT_EQ(details, c.expectedErrors);
    // A host that throws from RaiseTagError sees its own exception come back.
    EXPECT_EQ(host.handedBack.size(), c.expectedErrors.size());
    // The box depends on the missing installer and not on the outcome: both cases without an
    // installer expect one, though only the one whose data source is still there also expects an
    // error.
    EXPECT_EQ(World().messageBoxes.size(), c.expectedBoxes);
    EXPECT_EQ(World().openKeys, 0) << "a registry key left open";
}

// The vectors below copy kDriverKey, kShopKey and kRemoveFailed, so they must stay after them:
// globals in one source file are initialised in the order of their definitions.
const std::vector<std::string> kShop{"shop"};
const std::vector<std::string> kNoSources{};
const std::vector<std::string> kOnlyDriverKey{kDriverKey};
const std::vector<std::string> kBothKeys{kDriverKey, kShopKey};
const std::vector<std::string> kFailed{kRemoveFailed};
const std::vector<std::string> kNoErrors{};

// KeywordAndNameAsTheReaderTakesThem shows how a value is read: " dsn =\tShop " loses the blanks
// around keyword and name, the keyword matches in any case, and the name keeps its own, so the key
// asked for ends in "Shop" and still finds "shop". In "DSN=a=b" only the first equals sign
// divides, which leaves the name "a=b".
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveDataSourceTest,
    ::testing::Values(
        RemoveCase{"RefusedAndStillThere", "DSN=shop", kShop, platform::FALSE, true, "", kBothKeys, kFailed, 0},
        RemoveCase{"RefusedAndNotThere", "DSN=shop", kNoSources, platform::FALSE, true, "", kBothKeys, kNoErrors, 0},
        RemoveCase{"Removed", "DSN=shop", kShop, platform::TRUE, true, "", kOnlyDriverKey, kNoErrors, 0},
        RemoveCase{"TheCheckItselfFails", "DSN=shop", kShop, platform::FALSE, true, "RegOpenKeyExA", kBothKeys,
                   kNoErrors, 0},
        // Whether the data source is still there cannot be told: no success.
        RemoveCase{"RefusedAndTheKeyCannotBeRead", "DSN=shop", kShop, platform::FALSE, true, "", kBothKeys, kFailed, 0,
                   platform::ERROR_ACCESS_DENIED},
        RemoveCase{"RefusedAndNotThereButTheKeyCannotBeRead", "DSN=shop", kNoSources, platform::FALSE, true, "",
                   kBothKeys, kFailed, 0, 30 /* ERROR_READ_FAULT */},
        RemoveCase{"RemovedAndTheKeyCannotBeRead", "DSN=shop", kShop, platform::TRUE, true, "", kOnlyDriverKey,
                   kNoErrors, 0, platform::ERROR_ACCESS_DENIED},
        RemoveCase{"KeywordAndNameAsTheReaderTakesThem", " dsn =\tShop ", kShop, platform::FALSE, true, "",
                   {kDriverKey, "Software\\ODBC\\ODBC.INI\\Shop"}, kFailed, 0},
        RemoveCase{"PasswordLikeEqualsSignsInTheName", "DSN=a=b", {"a=b"}, platform::FALSE, true, "",
                   {kDriverKey, "Software\\ODBC\\ODBC.INI\\a=b"}, kFailed, 0},
        RemoveCase{"NoInstallerAndStillThere", "DSN=shop", kShop, platform::FALSE, false, "", kBothKeys, kFailed, 1},
        RemoveCase{"NoInstallerAndNotThere", "DSN=shop", kNoSources, platform::FALSE, false, "", kBothKeys,
                   kNoErrors, 1},
        // Values that name no data source are not looked up.
        RemoveCase{"NoKeyword", "shop", kShop, platform::FALSE, true, "", kOnlyDriverKey, kNoErrors, 0},
        RemoveCase{"AnotherKeyword", "SERVER=shop", kShop, platform::FALSE, true, "", kOnlyDriverKey, kNoErrors, 0},
        RemoveCase{"KeywordThatOnlyStartsLikeDsn", "DSNX=shop", kShop, platform::FALSE, true, "", kOnlyDriverKey,
                   kNoErrors, 0},
        RemoveCase{"EmptyValue", "", kShop, platform::FALSE, true, "", kOnlyDriverKey, kNoErrors, 0},
        RemoveCase{"BlankName", "DSN= \t ", kShop, platform::FALSE, true, "", kOnlyDriverKey, kNoErrors, 0},
        RemoveCase{"NameWithBackslash", "DSN=shop\\x", {"shop\\x"}, platform::FALSE, true, "", kOnlyDriverKey,
                   kNoErrors, 0},
        RemoveCase{"TheListOfDataSources", "DSN=odbc data sources", {"ODBC Data Sources"}, platform::FALSE, true, "",
                   kOnlyDriverKey, kNoErrors, 0}),
    [](const ::testing::TestParamInfo<RemoveCase>& info) { return std::string(info.param.name); });

// ADD still ignores its first request: its own error covers a refused replacement.
TEST_F(TagTest, AddIgnoresARefusedRemovalOfADataSourceThatIsThere) {
    // Only the removal is refused here; the test leaves addResult alone. An error would therefore
    // have to come from the refused first request.
    World().systemDataSources = {"shop"};
    Installer().removeResult = platform::FALSE;
    RecordingHost host(OnError::Throw);
    SetCompleteAdd(host);
    ProcessTagRequest(&host);
    EXPECT_TRUE(host.errors.empty());
    // The shop key must be absent: unlike REMOVE, ADD does not look whether the data source
    // outlived the refused removal.
    EXPECT_EQ(World().keysAsked, kOnlyDriverKey);
}

}  // namespace
