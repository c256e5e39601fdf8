/* A registry and an environment for plenk-driver's registry code built for
 * Linux: one key (StandInKey) with at most one value, and at most one
 * environment variable. RegQueryValueExA and ExpandEnvironmentStringsA answer
 * as Windows documents them; the other registry and process functions that
 * the code calls find nothing. */
#ifndef PLENK_TESTS_UNIT_STAND_IN_REGISTRY_H
#define PLENK_TESTS_UNIT_STAND_IN_REGISTRY_H

#ifdef __cplusplus
extern "C" {
#endif

/* The bytes are the value's exactly as stored: a text with or without its
 * terminator. They are not copied and must outlive the reads. */
void StoreStandInValue(const char* name, unsigned long type, const char* bytes, unsigned long count);
/* Not copied either. */
void SetStandInVariable(const char* name, const char* value);
/* Back to an empty key and environment. */
void ClearStandIn(void);
struct HKEY__* StandInKey(void);

/* plenk-driver's ReadText, in types that C++ can see: Win32.h cannot be
 * included beside the C library's own headers in C++. StandInRegistry.c
 * includes both declarations, so the compiler holds them the same. */
int ReadText(struct HKEY__* key, const char* name, char* buffer, unsigned long size);

#ifdef __cplusplus
}
#endif

#endif
