/*
 * Keeps the benchmark's attributes in insertion order in a vector and finds them through an
 * open-addressed table of indexes. The Set... functions fill a host from the same ADD table that
 * AskAddQuestions walks and AddAttributeList joins, so tag, questions and expected list agree.
 */
#include "BenchHost.h"

#include <cstring>

namespace {

struct AddAttribute {
    const char* name;
    const char* value;
};

constexpr AddAttribute kAddAttributes[] = {
    {"DSN", "DSN=shop"},         {"SERVER", "SERVER=127.0.0.1"}, {"DATABASE", "DATABASE=sales"},
    {"USERNAME", "UID=app"},     {"PASSWORD", "PWD=secret"},     {"PORT", "PORT=3306"},
    {"OPTION", "OPTION=3"},
};

// Pads only upwards: "UID=app" with valueBytes 10 becomes "UID=appxxx", while 0 or a smaller count
// leaves the text whole.
std::string Padded(const char* value, size_t valueBytes) {
    std::string text = value;
    if (text.size() < valueBytes) text.append(valueBytes - text.size(), 'x');
    return text;
}

// "PORT" gives (80 * 31 + 79) % 256 = 255, the last slot, so a probe from there wraps to 0. An
// empty name never has its second byte read.
size_t Slot(const char* name, size_t slots) {
    const unsigned char first = static_cast<unsigned char>(name[0]);
    const unsigned char second = first != 0 ? static_cast<unsigned char>(name[1]) : 0;
    return (first * 31u + second) % slots;
}

}  // namespace

BenchHost& BenchHost::Set(std::string name, std::string value) {
    size_t slot = Slot(name.c_str(), kSlots);
    // Set and Find must probe alike, and both stop only at a free slot, so at least one of the
    // slots has to stay -1.
    for (; slots_[slot] != -1; slot = (slot + 1) % kSlots) {
        auto& attribute = attributes_[static_cast<size_t>(slots_[slot])];
        if (attribute.first == name) {
            attribute.second = std::move(value);
            return *this;
        }
    }
    // The size before the append is the index the new pair will get.
    slots_[slot] = static_cast<int>(attributes_.size());
    attributes_.emplace_back(std::move(name), std::move(value));
    return *this;
}

// The host's own look-up should cost little beside the library's work.
const std::string* BenchHost::Find(const char* name) const {
    // The pointer returned leads into attributes_, so it holds only until a Set adds a name or
    // changes that value.
    for (size_t slot = Slot(name, kSlots); slots_[slot] != -1; slot = (slot + 1) % kSlots) {
        const auto& attribute = attributes_[static_cast<size_t>(slots_[slot])];
        if (std::strcmp(attribute.first.c_str(), name) == 0) return &attribute.second;
    }
    return nullptr;
}

void SetAddAttributes(BenchHost& host, size_t valueBytes) {
    host.Set("ACTION", "ADD");
    for (const AddAttribute& attribute : kAddAttributes) host.Set(attribute.name, Padded(attribute.value, valueBytes));
}

// Set never drops a name, so a host filled for ADD before keeps its SERVER, PORT and other values.
void SetRemoveAttributes(BenchHost& host) {
    host.Set("ACTION", "REMOVE");
    host.Set("DSN", "DSN=shop");
}

void AskAddQuestions(CTagRequest* request) {
    volatile int answers = 0;
    answers = answers + request->IsAttributePresent("ACTION");
    answers = answers + (request->GetAttributeValue("ACTION") != nullptr);
    for (const AddAttribute& attribute : kAddAttributes) {
        answers = answers + request->IsAttributePresent(attribute.name);
        answers = answers + (request->GetAttributeValue(attribute.name) != nullptr);
    }
}

std::string AddAttributeList(size_t valueBytes) {
    std::string list;
    for (const AddAttribute& attribute : kAddAttributes) {
        list += Padded(attribute.value, valueBytes);
        list += '\0';
    }
    // A second NUL after the last entry's own ends the list.
    list += '\0';
    return list;
}

// The NULs are appended one by one because a string built from a literal stops at its first NUL.
std::string RemoveAttributeList() { return std::string("DSN=shop") + '\0' + '\0'; }
