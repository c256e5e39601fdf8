# 32-bit Windows (x86) in the Microsoft C++ ABI, with Debian's clang and lld.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(PLENK_WINDOWS_TARGET i686-pc-windows-msvc)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-windows-msvc.cmake)
