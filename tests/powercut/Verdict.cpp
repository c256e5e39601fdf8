/*
 * Reduces the sections of an odbc.ini to a map that holds what a client would read, so that
 * comparing two files is plain equality, name by name. ByName builds that map, and both verdict
 * functions walk the union of names, so a name missing on one side is compared too.
 * UnixOdbcReader::Read gets the map from the model, from unixODBC or from its cache, which is
 * keyed by the whole text.
 */
#include "tests/powercut/Verdict.h"

#include <strings.h>

#include <set>

namespace powercut {

namespace {

// The empty vector is static because a reference to it is returned. ByName gives each name at
// least one listing, so an absent data source never equals a present one without entries.
const std::vector<concurrencytest::Entries>& Of(const DataSources& dataSources, const std::string& name) {
    static const std::vector<concurrencytest::Entries> absent;
    const auto found = dataSources.find(name);
    return found == dataSources.end() ? absent : found->second;
}

std::set<std::string> Names(const std::vector<const DataSources*>& all) {
    std::set<std::string> names;
    for (const DataSources* dataSources : all) {
        for (const auto& [name, listings] : *dataSources) names.insert(name);
    }
    return names;
}

// A keyword that stands twice in a section is read, under both listings, with
// its first value; keywords compare without regard to case.
concurrencytest::Entries AsRead(concurrencytest::Entries entries) {
    // Server=a, SERVER=b becomes Server=a, SERVER=a: the later entry stays, in its own spelling.
    for (size_t i = 0; i < entries.size(); ++i) {
        for (size_t first = 0; first < i; ++first) {
            if (strcasecmp(entries[first].first.c_str(), entries[i].first.c_str()) == 0) {
                entries[i].second = entries[first].second;
                break;
            }
        }
    }
    return entries;
}

// The text as a reader of C strings takes it: each line ends at its first NUL.
std::string CutAtNul(const std::string& text) {
    std::string cut;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const size_t nul = text.find('\0', start);
        // Without a NUL, find gives npos, which is never below end; a NUL in a later line is not
        // below it either. "a=1\0x\nb=2\n" becomes "a=1\nb=2\n".
        if (nul < end) {
            cut.append(text, start, nul - start);
            if (text[end - 1] == '\n') cut += '\n';
        } else {
            cut.append(text, start, end - start);
        }
        start = end;
    }
    return cut;
}

}  // namespace

DataSources ByName(const concurrencytest::Sections& sections) {
    DataSources dataSources;
    for (const concurrencytest::Section& section : sections) {
        // Of two sections of one name the first is read, under both listings.
        auto& listings = dataSources[section.name];
        listings.push_back(listings.empty() ? AsRead(section.entries) : listings.front());
    }
    return dataSources;
}

std::vector<std::string> NeitherBeforeNorAfter(const DataSources& before, const DataSources& after,
                                               const DataSources& got) {
    std::vector<std::string> names;
    for (const std::string& name : Names({&before, &after, &got})) {
        // A name missing from `got` passes if either file lacks it, as an added one does in
        // `before`.
        if (Of(got, name) != Of(before, name) && Of(got, name) != Of(after, name)) names.push_back(name);
    }
    return names;
}

std::vector<std::string> OthersChanged(const DataSources& before, const std::string& requested,
                                       const DataSources& got) {
    std::vector<std::string> names;
    for (const std::string& name : Names({&before, &got})) {
        if (name != requested && Of(got, name) != Of(before, name)) names.push_back(name);
    }
    return names;
}

// The reference returned stays valid across later calls, since inserting into a std::map moves no
// element.
const DataSources& UnixOdbcReader::Read(const std::string& text) {
    const auto found = read_.find(text);
    if (found != read_.end()) return found->second;
    DataSources modelled = ByName(concurrencytest::ParseSections(CutAtNul(text)));
    if (text.size() > smallText_) {
        // The model's reading is cached here, so this text is not compared with unixODBC later
        // either.
        if (largeTexts_ == 0) return read_.emplace(text, std::move(modelled)).first->second;
        --largeTexts_;
    }
    stack_.WriteDataSources(text);
    DataSources read = ByName(stack_.ReadBack());
    ++byUnixOdbc_;
    if (read != modelled) {
        // With `read` as both before and after, this lists each name on which the two readings
        // differ.
        const std::vector<std::string> names = NeitherBeforeNorAfter(read, read, modelled);
        std::string listed;
        for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
        disagreements_.push_back(listed);
    }
    return read_.emplace(text, std::move(read)).first->second;
}

}  // namespace powercut
