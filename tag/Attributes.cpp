/*
 * Fetches attribute text from the host, reporting an absent attribute before asking for its value.
 */
#include "tag/Attributes.h"

#include "tag/CString.h"
#include "tag/TagError.h"

namespace {
constexpr char kMissingAttributeBefore[] = "The required attribute ";
constexpr char kMissingAttributeAfter[] = " was not passed to the tag. ";
}  // namespace

const char* GetRequiredAttribute(CTagRequest* request, const char* name) {
    if (request->IsAttributePresent(name) == 0) {
        // For DSN: "The required attribute DSN was not passed to the tag. "; `detail` owns the
        // buffer during the raise.
        const CString detail = CString(kMissingAttributeBefore) + name + kMissingAttributeAfter;
        RaiseTagError(request, detail);
    }
    return request->GetAttributeValue(name);
}
