// Reading the tag's attributes: every attribute the tag uses is required.
#ifndef PLENK_TAG_ATTRIBUTES_H
#define PLENK_TAG_ATTRIBUTES_H

#include "host/TagRequest.h"

// The host's text for the attribute `name` (upper case, as the library spells
// it). When the tag lacks it, the missing-attribute error is raised first;
// where the host's RaiseTagError returns, whatever text the host then gives
// for the attribute is returned. Null when the host gives null.
const char* GetRequiredAttribute(CTagRequest* request, const char* name);

#endif
