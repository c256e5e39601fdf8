// A tag host for benchmarks: a fixed table of attributes, looked up by name
// with no allocation, so that what a benchmark measures is the library's
// work and not the host's.
#ifndef PLENK_BENCH_BENCH_HOST_H
#define PLENK_BENCH_BENCH_HOST_H

#include <string>
#include <utility>
#include <vector>

#include "tools/taghost/HostRequest.h"

class BenchHost : public HostRequest {
public:
    BenchHost() = default;
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;
    virtual ~BenchHost() = default;

    // Sets an attribute, or gives one already set its new value.
    BenchHost& Set(std::string name, std::string value);

    // Errors the library raised; a benchmark stops when one appears.
    int errors = 0;
    std::string lastError;

    int IsAttributePresent(const char* name) override { return Find(name) != nullptr ? 1 : 0; }
    const char* GetAttributeValue(const char* name) override {
        const std::string* value = Find(name);
        return value != nullptr ? value->c_str() : "";
    }
    void RaiseTagError(const char* error, const char* detail) override {
        ++errors;
        lastError = std::string(error) + ": " + detail;
    }
    void RaiseHostException(CCFXException*) override {}

private:
    const std::string* Find(const char* name) const;

    std::vector<std::pair<std::string, std::string>> attributes_;
    // Indexes into attributes_ by the first two bytes of a name, as a host's
    // hash table would; -1 where free.
    std::vector<int> slots_ = std::vector<int>(kSlots, -1);
    static constexpr size_t kSlots = 256;
};

// The ADD tag of the README, each value a keyword=value pair; with
// valueBytes > 0 every value is padded to that many bytes.
void SetAddAttributes(BenchHost& host, size_t valueBytes = 0);
void SetRemoveAttributes(BenchHost& host);

// The host's side of an ADD alone: the sixteen questions the library asks
// (present? value?) for ACTION and the seven values, through the interface.
void AskAddQuestions(CTagRequest* request);

// The installer attribute lists the library builds for those tags.
std::string AddAttributeList(size_t valueBytes = 0);
std::string RemoveAttributeList();

#endif
