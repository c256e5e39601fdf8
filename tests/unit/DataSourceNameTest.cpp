// The name that a DSN element addresses, as sent and as the installer's
// reader trims it: the record of the prior state covers both, and the tag's
// check after a refused REMOVE looks up the trimmed one.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "installer/DataSourceName.h"

namespace {

struct NameCase {
    const char* element;
    std::optional<std::string> sent;  // none: not a DSN element
    std::string trimmed;
};

class DataSourceNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DataSourceNameTest, GivesTheNameAsSentAndAsTrimmed) {
    const NameCase& test = GetParam();
    DataSourceNameInElement name;
    const bool found = FindDataSourceName(test.element, &name);
    ASSERT_EQ(test.sent.has_value(), found) << test.element;
    if (!found) return;
    EXPECT_EQ(*test.sent, std::string(name.sent, name.sentEnd)) << test.element;
    EXPECT_EQ(test.trimmed, std::string(name.trimmed, name.trimmedEnd)) << test.element;
}

INSTANTIATE_TEST_SUITE_P(Cases, DataSourceNameTest,
                         ::testing::Values(NameCase{"DSN=shop", "shop", "shop"},
                                           NameCase{"DSN= shop", " shop", "shop"},
                                           NameCase{"DSN =shop", "shop", "shop"},
                                           NameCase{" dsn = shop\t", " shop\t", "shop"},
                                           NameCase{"Dsn=a b", "a b", "a b"},
                                           NameCase{"DSN=a=b", "a=b", "a=b"},
                                           NameCase{"DSN=  ", "  ", ""},
                                           NameCase{"DSN=", "", ""},
                                           NameCase{"DSNX=shop", std::nullopt, ""},
                                           NameCase{"D SN=shop", std::nullopt, ""},
                                           NameCase{"SERVER=DSN=shop", std::nullopt, ""},
                                           NameCase{"DSN", std::nullopt, ""},
                                           NameCase{"=shop", std::nullopt, ""}));

}  // namespace
