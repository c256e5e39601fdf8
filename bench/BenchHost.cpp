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

std::string Padded(const char* value, size_t valueBytes) {
    std::string text = value;
    if (text.size() < valueBytes) text.append(valueBytes - text.size(), 'x');
    return text;
}

}  // namespace

const std::string* BenchHost::Find(const char* name) const {
    for (const auto& attribute : attributes_) {
        if (std::strcmp(attribute.first.c_str(), name) == 0) return &attribute.second;
    }
    return nullptr;
}

void SetAddAttributes(BenchHost& host, size_t valueBytes) {
    host.Set("ACTION", "ADD");
    for (const AddAttribute& attribute : kAddAttributes) host.Set(attribute.name, Padded(attribute.value, valueBytes));
}

void SetRemoveAttributes(BenchHost& host) {
    host.Set("ACTION", "REMOVE");
    host.Set("DSN", "DSN=shop");
}

std::string AddAttributeList(size_t valueBytes) {
    std::string list;
    for (const AddAttribute& attribute : kAddAttributes) {
        list += Padded(attribute.value, valueBytes);
        list += '\0';
    }
    list += '\0';
    return list;
}

std::string RemoveAttributeList() { return std::string("DSN=shop") + '\0' + '\0'; }
