// A tag host for tests: serves scripted attributes, records every operation
// the library calls, and either throws its own exception from RaiseTagError
// (ending the tag, as most hosts do) or returns from it.
#ifndef PLENK_TESTS_UNIT_RECORDING_HOST_H
#define PLENK_TESTS_UNIT_RECORDING_HOST_H

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/SlotWatchingHost.h"

struct RaisedError {
    std::string title;
    std::string detail;
    bool operator==(const RaisedError& other) const { return title == other.title && detail == other.detail; }
};

class RecordingHost : public SlotWatchingHost {
public:
    enum class OnError { Throw, Return };

    explicit RecordingHost(OnError onError) : onError_(onError) {}
    virtual ~RecordingHost() = default;

    // A present attribute; std::nullopt makes GetAttributeValue answer null.
    RecordingHost& Set(const std::string& name, std::optional<std::string> value) {
        attributes_[name] = std::move(value);
        return *this;
    }
    RecordingHost& Remove(const std::string& name) {
        attributes_.erase(name);
        return *this;
    }
    // What GetAttributeValue answers for an attribute the tag lacks.
    std::optional<std::string> valueOfMissing = std::string();
    // Called on the library's first call into the host.
    std::function<void()> onFirstCall;
    // Thrown from GetAttributeValue instead of answering, when set.
    std::function<void()> throwFromGetAttributeValue;
    bool throwFromRaiseHostException = false;

    CCFXException hostException;
    std::vector<RaisedError> errors;
    std::vector<std::string> operations;  // "IsAttributePresent NAME", ...
    std::vector<CCFXException*> handedBack;

    int IsAttributePresent(const char* name) override;
    const char* GetAttributeValue(const char* name) override;
    void RaiseTagError(const char* error, const char* detail) override;
    void RaiseHostException(CCFXException* exception) override;

protected:
    void HostSlotCalled(int slot) override;

private:
    void Record(const std::string& operation);

    OnError onError_;
    std::map<std::string, std::optional<std::string>> attributes_;
    std::string lastValue_;
    bool called_ = false;
};

#endif
