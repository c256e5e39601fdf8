// The library's one export: the host calls it once per occurrence of the tag
// CFX_PLENK.
#ifndef PLENK_TAG_PROCESS_TAG_REQUEST_H
#define PLENK_TAG_PROCESS_TAG_REQUEST_H

#include "host/TagRequest.h"

#if defined(_WIN32)
#define PLENK_EXPORT  // exported undecorated through PLENK.def
#else
#define PLENK_EXPORT __attribute__((visibility("default")))
#endif

extern "C" PLENK_EXPORT void ProcessTagRequest(CTagRequest* request);

#endif
