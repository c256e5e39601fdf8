// The in-memory world's security descriptors, shared by the registry and
// mutex operations of memory.cpp and the security operations of security.cpp.
#ifndef PLENK_PLATFORM_MEMORY_SECURITY_H
#define PLENK_PLATFORM_MEMORY_SECURITY_H

#include <vector>

#include "platform/memory/MemoryWorld.h"

namespace memory_world {

// ODBC.INI's key opened with READ_CONTROL, in the process's own view or the other one.
platform::HKEY DataSourcesKeyHandle(bool otherView);
// The process's token, as OpenProcessToken hands it out.
platform::HANDLE ProcessTokenHandle();
// The access list of a descriptor made with InitializeSecurityDescriptor and
// SetSecurityDescriptorDacl, in order; empty when it has none.
std::vector<AccessEntry> EntriesOfDescriptor(const void* descriptor);
// Whether `account`, with its groups, has every right of `desired` under
// `security`'s list, as Windows' access check answers.
bool Grants(const World& world, const KeySecurity& security, const std::string& account, platform::DWORD desired);

}  // namespace memory_world

#endif
