/* The program's lines on standard output and standard error. */
#ifndef PLENK_TOOLS_PLENK_DRIVER_CONSOLE_H
#define PLENK_TOOLS_PLENK_DRIVER_CONSOLE_H

/* Writes the texts given, up to a null pointer, then a line end: on
 * standard output, or on standard error prefixed with the program's name. */
void PrintLine(const char* first, ...);
void ErrorLine(const char* first, ...);

/* A registry failure as one line on standard error: what could not be done
 * to which key (under HKEY_LOCAL_MACHINE), and why. */
void RegistryErrorLine(const char* action, const char* key, long error);

#endif
