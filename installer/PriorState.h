// Windows: a data source's state before a request, recorded under the
// machine-wide lock in the installer's registry view, so that a request that
// fails, or a host killed during one, leaves the data source as it was. The
// setup library and connectors remove a data source before they write it
// value by value: without the record a failed or interrupted ADD loses the
// old data source, or leaves it half-written.
#ifndef PLENK_INSTALLER_PRIOR_STATE_H
#define PLENK_INSTALLER_PRIOR_STATE_H

#include "platform/Platform.h"

#if defined(PLENK_MACHINE_INSTALLER_LOCK_NAME)
// HKEY_LOCAL_MACHINE\Software\ODBC\PLENK.Pending: beside ODBC.INI, not in it,
// where it would look like a data source.
#define PLENK_PRIOR_STATE_KEY "Software\\ODBC\\PLENK.Pending"

// Restores what a record left over from an interrupted request holds and
// clears it, then records the state of the data source that `attributes`
// names. FALSE, after posting an installer record, when either fails.
platform::BOOL RecordPriorState(platform::WORD request, const char* attributes);
// Puts the recorded state back and clears the record; FALSE, after posting
// an installer record, when it cannot.
platform::BOOL RestorePriorState(platform::WORD request);
// Clears the record of a request that succeeded; FALSE, after posting an
// installer record, when it cannot.
platform::BOOL ClearPriorState(platform::WORD request);
#endif

#endif
