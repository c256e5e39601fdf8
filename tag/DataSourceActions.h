// The two actions of the tag: ADD and REMOVE of a system data source.
#ifndef PLENK_TAG_DATA_SOURCE_ACTIONS_H
#define PLENK_TAG_DATA_SOURCE_ACTIONS_H

#include "host/TagRequest.h"

// Replaces or creates the system data source that DSN names, from DSN,
// SERVER, DATABASE, USERNAME, PASSWORD, PORT and OPTION. Where the installer
// cannot run (`installerCanRun` false), the attributes are read as ever and
// the request fails at once, uncalled.
void AddDataSource(CTagRequest* request, bool installerCanRun);

// Removes the system data source that DSN names. Reports an error only when
// the installer refused, or cannot run, and the data source is still there.
void RemoveDataSource(CTagRequest* request, bool installerCanRun);

#endif
