// What both taghosts make of a settings file's bytes as editors write them:
// the byte order mark that Notepad and others put before UTF-8 text is no
// part of the first line; UTF-16, which some save instead, is refused by
// name; and a value in one matching pair of outer quotes, as an environment
// file may have it, is the text inside them. Shared by both taghosts, so it
// uses no library header.
#pragma once

using SettingsLength = decltype(sizeof 0);

// The refusal of a UTF-16 settings file, after its path: the byte order,
// then the end.
constexpr char kUtf16SettingsStart[] = ": the settings are UTF-16 (";
constexpr char kUtf16SettingsEnd[] = "), which taghost does not read: save them as UTF-8";

// The length of the UTF-8 byte order mark that `text` starts with, 0 when
// it starts with none.
constexpr SettingsLength Utf8MarkLength(const char* text, SettingsLength length) {
    return length >= 3 && text[0] == '\xEF' && text[1] == '\xBB' && text[2] == '\xBF' ? 3 : 0;
}

// The byte order of a settings text written in UTF-16, null when it is not
// UTF-16: by its byte order mark, or, without one, by a NUL byte beside the
// first character, which in a settings file is ASCII (a name, '#' or a line
// end).
constexpr const char* Utf16ByteOrder(const char* text, SettingsLength length) {
    if (length < 2) return nullptr;
    if ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] != '\0' && text[1] == '\0')) return "little-endian";
    if ((text[0] == '\xFE' && text[1] == '\xFF') || (text[0] == '\0' && text[1] != '\0')) return "big-endian";
    return nullptr;
}

// Whether a setting's value stands in one matching pair of outer quotes,
// '"' or '\'', which are then no part of it (DB_PASSWORD="secret" is
// secret), as systemd reads an environment file; a value that really starts
// and ends with quotes takes one pair more (DB_PASSWORD='"x"' is "x").
// Quotes elsewhere, or unmatched, are part of the value.
constexpr bool IsQuotedValue(const char* value, SettingsLength length) {
    return length >= 2 && (value[0] == '"' || value[0] == '\'') && value[length - 1] == value[0];
}
