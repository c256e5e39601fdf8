// Every error this library raises to the host carries the same title.
#ifndef PLENK_TAG_TAG_ERROR_H
#define PLENK_TAG_TAG_ERROR_H

#include "host/TagRequest.h"

inline constexpr char kTagErrorTitle[] = "Error occurred in tag CFX_PLENK";

// The host may end the call here by throwing a CCFXException*, or return.
inline void RaiseTagError(CTagRequest* request, const char* detail) {
    request->RaiseTagError(kTagErrorTitle, detail);
}

#endif
