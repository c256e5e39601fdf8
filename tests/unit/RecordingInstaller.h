// An installer for tests: a copy of the installer library in the in-memory
// world whose SQLConfigDataSource keeps every call it receives.
#ifndef PLENK_TESTS_UNIT_RECORDING_INSTALLER_H
#define PLENK_TESTS_UNIT_RECORDING_INSTALLER_H

#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"

struct InstallerCall {
    platform::HWND window;
    platform::WORD request;
    std::string driver;
    std::string attributes;  // every byte, both closing NULs included
    bool underInstallerLock;  // the library's installer-call lock was held, by one thread
};

struct InstallerRecord {
    platform::DWORD code;
    std::string text;
};

struct RecordingInstaller {
    std::vector<InstallerCall> calls;
    platform::BOOL addResult = platform::TRUE;
    platform::BOOL removeResult = platform::TRUE;
    // The most calls that were inside the installer at one time. Each call
    // stays inside for a while without holding the world, so that calls that
    // are not kept apart meet there.
    int mostAtOnce = 0;
    int atOnce = 0;
    // Every SQLPostInstallerError, in order.
    std::vector<InstallerRecord> records;
    // Run inside each SQLConfigDataSource call, without the world's lock.
    std::function<void()> duringCall;
};

RecordingInstaller& TheInstaller();

// The recording SQLConfigDataSource, to be placed among a file's exports.
platform::FARPROC RecordingInstallerEntry();

// The recording SQLPostInstallerError.
platform::FARPROC RecordingPostErrorEntry();

// Resets the installer's record and places one loadable copy, found by the
// library search, that exports both recording functions.
void InstallRecordingInstaller();

// The installer's attribute list as it was passed: up to two NULs in a row.
std::string AttributeListBytes(const char* attributes);

#endif
