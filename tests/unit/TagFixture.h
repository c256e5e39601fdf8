// A freshly loaded library on the in-memory platform, with the driver key
// present and a recording installer on the library search path.
#ifndef PLENK_TESTS_UNIT_TAG_FIXTURE_H
#define PLENK_TESTS_UNIT_TAG_FIXTURE_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "RecordingHost.h"
#include "RecordingInstaller.h"
#include "installer/InstallerEntry.h"
#include "installer/InstallerLocks.h"
#include "platform/memory/MemoryWorld.h"

inline constexpr char kTitle[] = "Error occurred in tag CFX_PLENK";

class TagTest : public ::testing::Test {
protected:
    void SetUp() override {
        memory_world::ResetWorld();
        ForgetInstallerModuleForTesting();
        ForgetInstallerLocksForTesting();
        InstallRecordingInstaller();
    }

    static memory_world::World& World() { return memory_world::TheWorld(); }
    static RecordingInstaller& Installer() { return TheInstaller(); }

    // Every attribute of a complete ADD.
    static void SetCompleteAdd(RecordingHost& host) {
        host.Set("ACTION", "ADD")
            .Set("DSN", "DSN=shop")
            .Set("SERVER", "SERVER=127.0.0.1")
            .Set("DATABASE", "DATABASE=sales")
            .Set("USERNAME", "UID=app")
            .Set("PASSWORD", "PWD=s3cret")
            .Set("PORT", "PORT=3306")
            .Set("OPTION", "OPTION=3");
    }
};

#endif
