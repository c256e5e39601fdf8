// Windows: a data source's state before a request, recorded under the
// machine-wide lock in the installer's registry view, so that a request that
// fails, or a host killed during one, leaves the data source as it was. The
// setup library and connectors remove a data source before they write it
// value by value: without the record a failed or interrupted ADD loses the
// old data source, or leaves it half-written.
//
// The record lives inside ODBC.INI, where the host's account already writes
// and no account reads that may not read the data sources, under a name that
// no data source can have. It covers every name that the request may
// address: each DSN element's name as sent and as trimmed. A record left
// over by a host that was killed is checked before it is used, and put back
// only while nothing but the interrupted request can have written its data
// sources since; one that fails the check, or cannot be put back, is set
// aside for the administrator, so that later tags go on.
#ifndef PLENK_INSTALLER_PRIOR_STATE_H
#define PLENK_INSTALLER_PRIOR_STATE_H

#include "platform/Platform.h"

#if defined(PLENK_MACHINE_INSTALLER_LOCK_NAME)
#define PLENK_PRIOR_STATE_NAME "(PLENK prior state)"
#define PLENK_PRIOR_STATE_KEY "Software\\ODBC\\ODBC.INI\\" PLENK_PRIOR_STATE_NAME
// Where a record that cannot be used is kept, numbered from 1.
#define PLENK_SET_ASIDE_NAME_FORMAT "(PLENK prior state set aside %u)"

// What a record left over from an interrupted request came to, for the
// installer record posted after the request: the installer clears its list
// when the request begins.
struct PriorStateNote {
    char text[600] = "";
};

// Deals with a record left over from an interrupted request (puts it back,
// drops it or sets it aside), then records the state of the data sources
// that `attributes` names. FALSE, after posting an installer record, when no
// record can be made.
platform::BOOL RecordPriorState(platform::WORD request, const char* attributes, PriorStateNote* note);
// Puts the recorded state back and clears the record; a record that cannot
// be put back is set aside. FALSE, after posting an installer record, when
// neither can be done.
platform::BOOL RestorePriorState(platform::WORD request, PriorStateNote* note);
// Clears the record of a request that succeeded; FALSE, after posting an
// installer record, when it cannot.
platform::BOOL ClearPriorState(platform::WORD request);
#endif

#endif
