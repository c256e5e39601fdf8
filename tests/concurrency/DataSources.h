// The data sources of the concurrency and fault tests: what the threaded host
// sends for an ADD of a name, what unixODBC reads back for it, and files of
// many of them in unixODBC's own layout. Every value carries the name, so a
// pair that lands under another data source is seen.
#ifndef PLENK_TESTS_CONCURRENCY_DATA_SOURCES_H
#define PLENK_TESTS_CONCURRENCY_DATA_SOURCES_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace concurrencytest {

// Keywords and values of one data source in file order.
using Entries = std::vector<std::pair<std::string, std::string>>;

// The tag's attributes of an ADD of `name` after ACTION and DSN: each value a
// keyword=value pair for the installer.
inline std::vector<std::pair<std::string, std::string>> AddAttributes(const std::string& name) {
    return {{"SERVER", "SERVER=host-" + name}, {"DATABASE", "DATABASE=db-" + name}, {"USERNAME", "UID=user-" + name},
            {"PASSWORD", "PWD=pw-" + name},    {"PORT", "PORT=3306"},                {"OPTION", "OPTION=3"}};
}

// The data source that an ADD of `name` leaves, as unixODBC reads it back.
inline Entries AddedDataSource(const std::string& name) {
    Entries entries = {{"Driver", "MySQL"}};
    for (const auto& attribute : AddAttributes(name)) {
        const size_t equals = attribute.second.find('=');
        entries.emplace_back(attribute.second.substr(0, equals), attribute.second.substr(equals + 1));
    }
    return entries;
}

// Those data sources as unixODBC writes them: [name], the pairs, a blank line.
inline std::string DataSourceFile(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += "[" + name + "]\n";
        for (const auto& [keyword, value] : AddedDataSource(name)) text += keyword + "=" + value + "\n";
        text += "\n";
    }
    return text;
}

// prefix0001, prefix0002, ... up to `count`, four digits at least.
inline std::vector<std::string> Names(const std::string& prefix, int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", i);
        names.push_back(prefix + number);
    }
    return names;
}

// The name that the threaded host makes of a template for thread t's request
// i: "{t}" and "{i}" in it replaced by the numbers.
inline std::string NameOf(std::string nameTemplate, int t, int i) {
    for (const auto& [placeholder, value] :
         {std::pair<std::string, std::string>{"{t}", std::to_string(t)}, {"{i}", std::to_string(i)}}) {
        for (size_t at = nameTemplate.find(placeholder); at != std::string::npos;
             at = nameTemplate.find(placeholder, at + value.size())) {
            nameTemplate.replace(at, placeholder.size(), value);
        }
    }
    return nameTemplate;
}

// Every name that `threads` threads of `count` requests each make of a template.
inline std::vector<std::string> Expand(const std::string& nameTemplate, int threads, int count) {
    std::vector<std::string> names;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < count; ++i) names.push_back(NameOf(nameTemplate, t, i));
    }
    return names;
}

// The names of `first` and then those of `second`.
inline std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace concurrencytest

#endif
