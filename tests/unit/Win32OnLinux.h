/* Included before tools/plenk-driver/Win32.h when its C is built for Linux:
 * the words of the Windows calling conventions and of DLL imports mean
 * nothing here, so the declarations stay plain C functions. */
#ifndef PLENK_TESTS_UNIT_WIN32_ON_LINUX_H
#define PLENK_TESTS_UNIT_WIN32_ON_LINUX_H

#define __declspec(attribute)
#define __stdcall
#define __cdecl

#endif
