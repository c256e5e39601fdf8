// Settings and template pages, as the Linux taghost reads them: a settings
// file of NAME=VALUE lines whose values fill the placeholders @NAME@ in a
// page's attribute values, and a page in which every <CFX_PLENK ...> is one
// occurrence of the tag while the rest is copied to standard output.
#ifndef PLENK_TOOLS_WINTAGHOST_PAGE_H
#define PLENK_TOOLS_WINTAGHOST_PAGE_H

#include "tools/wintaghost/TagRun.h"
#include "tools/wintaghost/Text.h"

// Reads a whole file, or standard input for "-"; false with the Windows
// error in `error`.
bool ReadWholeFile(const char* path, Text& text, DWORD& error);

class Settings {
public:
    Settings() = default;
    ~Settings() { free(entries_); }
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // One NAME=VALUE a line, NAME a capital letter followed by capitals,
    // digits and '_', VALUE everything after the first '=' up to the line's
    // end (LF, or CR LF: a CR before the LF ends the line too, as a Windows
    // editor writes it), less one matching pair of outer quotes; blank lines
    // and lines starting with '#' skipped; of a name given twice the last
    // counts. A UTF-8 byte order mark before the first line (Notepad's) is
    // skipped, UTF-16 text refused by its byte order. On failure `error`
    // names the file and the line or the reason, never a value.
    bool Read(const char* path, Text& error);
    // The value of the setting, or null.
    const char* Find(const char* name, size_t length, size_t& valueLength) const;

private:
    struct Entry {
        size_t name, nameLength, value, valueLength;
    };
    Text text_;
    Entry* entries_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

// The template mode: renders the page at `path` ("-": standard input) with
// the library `libraryPath`, its placeholders filled from the settings file
// (null: none given). Returns the exit status: 0 when no tag raised an
// error, 1 when one did, 2 when the page, its settings or the library cannot
// be used (then no tag runs) or the page cannot be written.
int RunTemplateFile(const char* path, const char* settingsPath, const char* libraryPath, OnError onError);

#endif
