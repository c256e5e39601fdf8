#include "installer/InstallerLocks.h"

#include "installer/InstallerRecord.h"
#include "installer/MachineInstallerLock.h"

using namespace platform;

namespace {

constexpr char kProcessLockHeld[] =
    "Other tags of this process held the ODBC installer for 30 seconds; the request was not made.";
constexpr char kProcessLockUnavailable[] =
    "The lock that keeps this process's installer requests apart could not be made or waited for; the request "
    "was not made.";

// Made on first use and kept for as long as the library stays loaded. The
// first fill takes no lock: threads that find it empty at once each make
// one, the first to store its own wins, and the others close theirs.
HANDLE ProcessLock = nullptr;

HANDLE AcquireProcessLockHandle() {
    HANDLE lock = __atomic_load_n(&ProcessLock, __ATOMIC_ACQUIRE);
    if (lock != nullptr) return lock;
    HANDLE made = CreateMutexExA(nullptr, nullptr, 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
    if (made == nullptr) return __atomic_load_n(&ProcessLock, __ATOMIC_ACQUIRE);
    if (__atomic_compare_exchange_n(&ProcessLock, &lock, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        return made;
    }
    CloseHandle(made);
    return lock;
}

// What is left of the budget that started at `start`.
DWORD RemainingMilliseconds(ULONGLONG start) {
    const ULONGLONG spent = GetTickCount64() - start;
    return spent >= kInstallerWaitMilliseconds ? 0 : static_cast<DWORD>(kInstallerWaitMilliseconds - spent);
}

// A mutex whose holder ended without releasing it is held by the waiter now.
bool Acquired(DWORD waited) { return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED; }

}  // namespace

BOOL AcquireInstallerLocks(WORD request, HeldInstallerLocks* held) {
    const ULONGLONG start = GetTickCount64();
    held->machine = nullptr;
    held->process = nullptr;
#if defined(PLENK_MACHINE_INSTALLER_LOCK_NAME)
    if (!AcquireMachineInstallerLock(request, kInstallerWaitMilliseconds, &held->machine)) return FALSE;
#endif
    HANDLE process = AcquireProcessLockHandle();
    if (process == nullptr) {
        ReleaseInstallerLocks(*held);
        PostInstallerRecord(request, kProcessLockUnavailable);
        return FALSE;
    }
    const DWORD waited = WaitForSingleObject(process, RemainingMilliseconds(start));
    if (!Acquired(waited)) {
        ReleaseInstallerLocks(*held);
        held->machine = nullptr;
        PostInstallerRecord(request, waited == WAIT_TIMEOUT ? kProcessLockHeld : kProcessLockUnavailable);
        return FALSE;
    }
    held->process = process;
    return TRUE;
}

void ReleaseInstallerLocks(const HeldInstallerLocks& held) {
    if (held.process != nullptr) ReleaseMutex(held.process);
    if (held.machine != nullptr) ReleaseMutex(held.machine);
}

#if defined(PLENK_TEST_HOOKS)
void ForgetInstallerLocksForTesting() { __atomic_store_n(&ProcessLock, nullptr, __ATOMIC_RELEASE); }
#endif
