// A tag library for the template tests: each call writes the attributes it
// finds, in braces, straight to standard output, so that the test sees where
// among the copied text each occurrence ran. ACTION="RAISE" raises an error
// instead; should the host let the tag go on, it writes {continued}.
// ACTION="THROW" lets an exception of its own out, as a faulty library would.
#include "host/TagRequest.h"

#include <unistd.h>

#include <string>

namespace {

const char* const AttributeNames[] = {"ACTION", "A", "B", "DSN"};

void WriteOut(const std::string& text)
{
    if (write(1, text.data(), text.size()) < 0)
        _exit(3);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void ProcessTagRequest(CTagRequest* request)
{
    try {
        if (request->IsAttributePresent("ACTION") && std::string(request->GetAttributeValue("ACTION")) == "RAISE") {
            request->RaiseTagError("Recording tag", "raised on request");
            WriteOut("{continued}");
            return;
        }
        if (request->IsAttributePresent("ACTION") && std::string(request->GetAttributeValue("ACTION")) == "THROW")
            throw 42;
        std::string record = "{";
        for (const char* name : AttributeNames) {
            if (!request->IsAttributePresent(name))
                continue;
            if (record.size() > 1)
                record += "|";
            record += std::string(name) + "=" + request->GetAttributeValue(name);
        }
        WriteOut(record + "}");
    } catch (CCFXException* exception) {
        request->RaiseHostException(exception);
    }
}
