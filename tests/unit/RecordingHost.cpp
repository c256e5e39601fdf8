/*
 * Serves the scripted attributes and logs the library's calls. Each host operation goes through
 * Record before it does anything else, so a call that then throws is still found in operations.
 */
#include "RecordingHost.h"

#include <gtest/gtest.h>

void RecordingHost::Record(const std::string& operation) {
    // called_ is still false while the hook runs, so a hook that throws leaves nothing logged and
    // runs again on the next call.
    if (!called_ && onFirstCall) onFirstCall();
    called_ = true;
    operations.push_back(operation);
}

void RecordingHost::HostSlotCalled(int slot) {
    Record("slot " + std::to_string(slot));
    ADD_FAILURE() << "the library called the host's own slot " << slot;
}

int RecordingHost::IsAttributePresent(const char* name) {
    Record(std::string("IsAttributePresent ") + name);
    return attributes_.count(name) != 0 ? 1 : 0;
}

const char* RecordingHost::GetAttributeValue(const char* name) {
    Record(std::string("GetAttributeValue ") + name);
    if (throwFromGetAttributeValue) throwFromGetAttributeValue();
    auto found = attributes_.find(name);
    const std::optional<std::string>& value = found != attributes_.end() ? found->second : valueOfMissing;
    if (!value) return nullptr;
    // The copy in lastValue_ keeps the returned pointer valid after this call, but only until the
    // next call that has a value to return.
    lastValue_ = *value;
    return lastValue_.c_str();
}

void RecordingHost::RaiseTagError(const char* error, const char* detail) {
    Record("RaiseTagError");
    errors.push_back(RaisedError{error, detail});
    if (onError_ == OnError::Throw) throw &hostException;
}

void RecordingHost::RaiseHostException(CCFXException* exception) {
    Record("RaiseHostException");
    handedBack.push_back(exception);
    if (throwFromRaiseHostException) throw exception;
}
