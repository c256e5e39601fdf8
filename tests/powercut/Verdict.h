// Data source by data source, as unixODBC reads odbc.ini: which of them a
// file recovered after a power cut shows as neither before nor after the
// request, and which that the request did not name changed at all.
#ifndef PLENK_TESTS_POWERCUT_VERDICT_H
#define PLENK_TESTS_POWERCUT_VERDICT_H

#include <map>
#include <string>
#include <vector>

#include "tests/concurrency/Stack.h"

namespace powercut {

// A data source as it is listed: its entries once for each time its name is
// listed (unixODBC lists a name that stands twice twice, and reads the first).
using DataSources = std::map<std::string, std::vector<concurrencytest::Entries>>;

DataSources ByName(const concurrencytest::Sections& sections);

// The names whose data source in `got` is neither that of `before` nor that
// of `after`; a data source absent from one counts as absent.
std::vector<std::string> NeitherBeforeNorAfter(const DataSources& before, const DataSources& after,
                                               const DataSources& got);

// The names other than `requested` whose data source in `got` is not that of
// `before`.
std::vector<std::string> OthersChanged(const DataSources& before, const std::string& requested,
                                       const DataSources& got);

// Reads texts of odbc.ini as unixODBC reads them, once for each distinct
// text. unixODBC parses the whole file again for every entry (some 8 s for a
// file of 1,000 data sources), so a large text is read by it only while a
// budget lasts and otherwise by ParseSections, the tests' model of its
// reader; each text read by both must read the same.
class UnixOdbcReader {
public:
    // Texts up to `smallText` bytes are always read by unixODBC; of larger
    // ones, `largeTexts`.
    UnixOdbcReader(size_t smallText, size_t largeTexts) : smallText_(smallText), largeTexts_(largeTexts) {}

    const DataSources& Read(const std::string& text);

    // The texts that unixODBC read, and those of them where the model
    // disagreed, each with the names it read otherwise.
    size_t ReadByUnixOdbc() const { return byUnixOdbc_; }
    const std::vector<std::string>& Disagreements() const { return disagreements_; }

private:
    size_t smallText_;
    size_t largeTexts_;
    size_t byUnixOdbc_ = 0;
    std::vector<std::string> disagreements_;
    concurrencytest::Stack stack_;
    std::map<std::string, DataSources> read_;
};

}  // namespace powercut

#endif
