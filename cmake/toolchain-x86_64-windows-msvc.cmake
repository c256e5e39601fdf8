# 64-bit Windows (x64) in the Microsoft C++ ABI, with Debian's clang and lld.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(PLENK_WINDOWS_TARGET x86_64-pc-windows-msvc)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-windows-msvc.cmake)
