/*
 * Turns a template file into a page on standard output, running the tag library at each occurrence
 * of the tag. RunTemplateFile reads the page and the optional settings into memory, then sends the
 * page through Pass twice: once without a library, to find mistakes, and once with it, to write
 * and run. The library is loaded between the two, so a malformed page stops the run before that.
 * Both passes parse with ReadAttributes, which fills placeholders through Settings::Find. Messages
 * are built up in a Text by the lower functions, and RunTemplateFile prints them and picks the
 * exit status.
 */
#include "tools/wintaghost/Page.h"

#include "tools/taghost/SettingsText.h"
#include "tools/wintaghost/Console.h"

namespace {

constexpr char kTagName[] = "CFX_PLENK";
// sizeof counts the closing NUL, so one is taken off: 10 - 1 = 9.
constexpr size_t kTagNameLength = sizeof kTagName - 1;
// Tags whose names start so are a tag library's; one that no library
// handles is a mistake, not text.
constexpr char kTagPrefix[] = "CFX_";

bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }
// Narrower than IsNameCharacter: lower-case letters, '-', '.' and ':' are out, so "@home@" in a
// value is plain text, not a placeholder.
bool IsSettingNameCharacter(char c) { return IsCapital(c) || IsDigit(c) || c == '_'; }
bool IsNameCharacter(char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '-' || c == '.' || c == ':'; }

// The length of the setting name that starts at `at`, 0 when none does.
size_t SettingNameLength(const char* text, size_t length, size_t at) {
    // Callers pass positions that may lie at the end of the text, so the bound is tested before
    // the character. From "DB_1=x" at 0 the result is 4; from "1DB" it is 0.
    if (at >= length || !IsCapital(text[at])) return 0;
    size_t end = at + 1;
    while (end < length && IsSettingNameCharacter(text[end])) ++end;
    return end - at;
}

}  // namespace

// The bytes are appended to `text`, which is not cleared first; after a failure it may hold what
// was read up to then.
bool ReadWholeFile(const char* path, Text& text, DWORD& error) {
    const bool standardInput = path[0] == '-' && path[1] == '\0';
    void* file = standardInput ? GetStdHandle(kStandardInput)
                               : CreateFileA(path, kGenericRead, kShareRead | kShareWrite, nullptr, kOpenExisting, 0,
                                             nullptr);
    // The two calls report failure differently: CreateFileA gives INVALID_HANDLE, while
    // GetStdHandle can also give null when the process has no such handle.
    if (file == INVALID_HANDLE || file == nullptr) {
        error = GetLastError();
        return false;
    }
    bool read = true;
    for (;;) {
        // Kept small because the frames here stay under a page of stack.
        char chunk[2048];
        DWORD got = 0;
        if (ReadFile(file, chunk, sizeof chunk, &got, nullptr) == 0) {
            error = GetLastError();
            // A pipe whose writer has closed it has simply ended.
            read = error == kBrokenPipe;
            break;
        }
        // A successful read of zero bytes marks the end of the input.
        if (got == 0) break;
        text.Append(chunk, got);
    }
    // The standard input handle belongs to the process, so only a handle opened here is closed.
    if (!standardInput) CloseHandle(file);
    return read;
}

// Keeps the whole file in text_ and records each setting as offsets into it. Meant for one call
// per object, since neither text_ nor count_ is reset here.
bool Settings::Read(const char* path, Text& error) {
    DWORD reason = 0;
    if (!ReadWholeFile(path, text_, reason)) {
        error.Append("cannot read the settings ");
        error.Append(path);
        error.Append(": ");
        AppendWindowsError(error, reason);
        return false;
    }
    const char* text = text_.Data();
    const size_t length = text_.Length();
    if (const char* byteOrder = Utf16ByteOrder(text, length)) {
        error.Append(path);
        error.Append(kUtf16SettingsStart);
        error.Append(byteOrder);
        error.Append(kUtf16SettingsEnd);
        return false;
    }
    unsigned long number = 0;
    for (size_t start = Utf8MarkLength(text, length); start < length;) {
        size_t end = start;
        while (end < length && text[end] != '\n') ++end;
        // On a last line without LF this lies one past the length, which the loop's `start <
        // length` test takes as the end.
        const size_t next = end + 1;
        // Drops one CR, so "A=1" with CR LF gives the value "1". The test against `start` keeps an
        // empty line from looking at the byte before it.
        if (end > start && text[end - 1] == '\r') --end;
        ++number;
        size_t first = start;
        while (first < end && IsBlank(text[first])) ++first;
        const size_t lineStart = start;
        // Moved on before the `continue` below, or a blank line or a comment would be read
        // forever. lineStart keeps the place for the rest of the round.
        start = next;
        // Leading blanks are passed over for this test alone. The name is looked for at lineStart,
        // so an indented "# note" is skipped but an indented "A=1" is refused.
        if (first == end || text[first] == '#') continue;
        // `end` is passed as the length, so a name cannot run on into the next line.
        const size_t name = SettingNameLength(text, end, lineStart);
        if (name == 0 || lineStart + name >= end || text[lineStart + name] != '=') {
            error.Append(path);
            error.Append(": line ");
            error.AppendNumber(number);
            error.Append(": a setting is NAME=VALUE, NAME a capital letter followed by capitals, digits and _");
            return false;
        }
        for (size_t i = lineStart; i < end; ++i) {
            if (text[i] == '\0') {
                // The tag is given each value as a C string, which would end there.
                error.Append(path);
                error.Append(": line ");
                error.AppendNumber(number);
                error.Append(": the value of the setting holds a NUL byte");
                return false;
            }
        }
        if (count_ == capacity_) {
            const size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
            // The result goes into its own pointer: when realloc fails the old block is still
            // valid, and entries_ must keep it for the destructor to free.
            Entry* grown = static_cast<Entry*>(realloc(entries_, capacity * sizeof(Entry)));
            if (grown == nullptr) {
                error.Append("out of memory");
                return false;
            }
            entries_ = grown;
            capacity_ = capacity;
        }
        // For DB="x" at lineStart 0, name is 2, so value is 3 and valueLength 3; without the
        // quotes they become 4 and 1.
        size_t value = lineStart + name + 1;
        size_t valueLength = end - value;
        if (IsQuotedValue(text + value, valueLength)) {
            ++value;
            valueLength -= 2;
        }
        entries_[count_++] = {lineStart, name, value, valueLength};
    }
    return true;
}

const char* Settings::Find(const char* name, size_t length, size_t& valueLength) const {
    // The last of a name given twice counts.
    for (size_t i = count_; i-- > 0;) {
        const Entry& entry = entries_[i];
        // Equal lengths are required first, so "DB" does not match "DB_1". The result points into
        // text_ with no NUL after the value, so the caller must go by valueLength, and it lives no
        // longer than this object.
        if (entry.nameLength == length && strncmp(text_.Data() + entry.name, name, length) == 0) {
            valueLength = entry.valueLength;
            return text_.Data() + entry.value;
        }
    }
    return nullptr;
}

namespace {

// Replaces each placeholder in value[0, length), '@', a setting name, '@',
// by that setting's value, which is not searched again; any other '@'
// stays. False when a placeholder names no setting.
bool FillPlaceholders(const char* value, size_t length, const Settings* settings, Text& filled) {
    filled.Clear();
    for (size_t at = 0; at < length;) {
        // In "x@DB@y" the '@' at 1 gives name 2, the closing '@' is found at 4, and `at` moves by
        // 4 to the "y". In "@@DB@" the first '@' has no name after it and is copied, and the
        // second starts the placeholder.
        const size_t name = value[at] == '@' ? SettingNameLength(value, length, at + 1) : 0;
        if (name == 0 || at + 1 + name >= length || value[at + 1 + name] != '@') {
            filled.Append(value + at, 1);
            ++at;
            continue;
        }
        size_t settingLength = 0;
        const char* setting = settings != nullptr ? settings->Find(value + at + 1, name, settingLength) : nullptr;
        // Without a settings file every well-formed placeholder ends here. `filled` is then
        // incomplete and must not be used.
        if (setting == nullptr) return false;
        filled.Append(setting, settingLength);
        at += name + 2;
    }
    return true;
}

// The length of the tag name at text[at] (after '<'), 0 when none.
size_t TagNameLength(const Text& text, size_t at) {
    size_t end = at;
    while (end < text.Length() && IsNameCharacter(text[end])) ++end;
    return end - at;
}

// `start` must be in capitals, as only the text is converted. It matches a prefix, so a caller
// that wants the whole name compares the lengths too.
bool StartsWithNoCase(const char* text, size_t length, const char* start) {
    for (size_t i = 0; start[i] != '\0'; ++i) {
        if (i >= length || UpperCase(text[i]) != start[i]) return false;
    }
    return true;
}

// Counts from the top of the page at each call, which is acceptable because Pass calls it only
// when it is about to fail.
unsigned long LineOf(const Text& text, size_t at) {
    unsigned long line = 1;
    for (size_t i = 0; i < at; ++i) line += text[i] == '\n' ? 1 : 0;
    return line;
}

struct Problem {
    Text what;
    size_t at = 0;
};

// Reads the attributes of the occurrence whose name ends at `at`, up to and
// including its closing '>'. Returns the position after it, or 0 with
// `problem` set.
size_t ReadAttributes(const Text& page, size_t at, const Settings* settings, Attributes& attributes,
                      Problem& problem) {
    // 0 can stand for failure because a position after an occurrence lies at least past its '<'
    // and name.
    const char* text = page.Data();
    const size_t length = page.Length();
    Text filled;
    for (;;) {
        while (at < length && IsBlank(text[at])) ++at;
        if (at >= length) {
            problem.what.Append("the tag is not closed with '>'");
            return 0;
        }
        if (text[at] == '>') return at + 1;
        // A '/' without '>' right after it is not an end; it falls through and is refused as a
        // missing attribute name.
        if (text[at] == '/' && at + 1 < length && text[at + 1] == '>') return at + 2;
        const size_t nameStart = at;
        while (at < length && IsNameCharacter(text[at])) ++at;
        if (at == nameStart) {
            problem.what.Append("an attribute name was expected");
            return 0;
        }
        const size_t nameLength = at - nameStart;
        Text name;
        name.Assign(text + nameStart, nameLength);
        while (at < length && IsBlank(text[at])) ++at;
        if (at >= length || text[at] != '=') {
            problem.what.Append("the attribute ");
            problem.what.Append(name);
            problem.what.Append(" has no value");
            return 0;
        }
        ++at;
        while (at < length && IsBlank(text[at])) ++at;
        if (at >= length || (text[at] != '"' && text[at] != '\'')) {
            problem.what.Append("the value of the attribute ");
            problem.what.Append(name);
            problem.what.Append(" is not in quotes");
            return 0;
        }
        const char quote = text[at++];
        // Only the same quote ends the value, so '>', line ends and the other kind of quote may
        // stand inside it.
        size_t close = at;
        while (close < length && text[close] != quote) ++close;
        if (close >= length) {
            problem.what.Append("the value of the attribute ");
            problem.what.Append(name);
            problem.what.Append(" has no closing quote");
            return 0;
        }
        for (size_t i = at; i < close; ++i) {
            if (text[i] == '\0') {
                // The tag is given each value as a C string, which would end there.
                problem.what.Append("the value of the attribute ");
                problem.what.Append(name);
                problem.what.Append(" holds a NUL byte");
                return 0;
            }
        }
        // Done in the checking pass as well, so an unfilled placeholder is found before any tag
        // runs.
        if (!FillPlaceholders(text + at, close - at, settings, filled)) {
            // Named by its attribute and line alone: the placeholder is part of the value.
            problem.at = at;
            problem.what.Append("the value of the attribute ");
            problem.what.Append(name);
            problem.what.Append(settings != nullptr
                                    ? " holds a placeholder (@NAME@) that no setting fills in"
                                    : " holds a placeholder (@NAME@) that needs its settings: --settings=FILE");
            return 0;
        }
        if (!attributes.Set(name.Data(), name.Length(), filled.Data(), filled.Length())) {
            problem.what.Append("out of memory");
            return 0;
        }
        at = close + 1;
        // Refuses A="1"B="2" but lets A="1"/> through. At the end of the page nothing is reported
        // here; the next round finds the tag unclosed.
        if (at < length && !IsBlank(text[at]) && text[at] != '>' && text[at] != '/') {
            problem.what.Append("a blank is needed after the value of the attribute ");
            problem.what.Append(name);
            return 0;
        }
    }
}

// One pass over the page: checking only (library null), or rendering. In
// the check every occurrence is read, so that a malformed one stops the page
// before any tag runs. Returns the number of occurrences that raised an
// error, or -1 with `error` set.
long Pass(const Text& page, const Settings* settings, const TagLibrary* library, OnError onError, Text& error) {
    Attributes attributes;
    long raised = 0;
    // The first byte not yet written. In "ab<CFX_PLENK/>c" the tag is found at 2 and ends at 14:
    // "ab" is written before it runs, copied becomes 14, and "c" follows after the loop.
    size_t copied = 0;
    for (size_t at = 0; at < page.Length();) {
        if (page[at] != '<') {
            ++at;
            continue;
        }
        const size_t nameLength = TagNameLength(page, at + 1);
        const char* name = page.Data() + at + 1;
        // The length is compared as well, so CFX_PLENK2 is not this tag; the checking pass refuses
        // it below by its prefix.
        const bool ours = nameLength == kTagNameLength && StartsWithNoCase(name, nameLength, kTagName);
        const size_t afterName = at + 1 + nameLength;
        const bool ended = afterName >= page.Length() || IsBlank(page[afterName]) || page[afterName] == '>' ||
                           page[afterName] == '/';
        // Reached when the name is followed by a character that is neither part of a name nor an
        // end, such as a quote.
        if (ours && !ended) {
            error.Append("line ");
            error.AppendNumber(LineOf(page, at));
            error.Append(": ");
            error.Append(name, nameLength);
            error.Append(": a blank, '/>' or '>' is needed after the tag's name");
            return -1;
        }
        if (!ours) {
            if (library == nullptr && StartsWithNoCase(name, nameLength, kTagPrefix)) {
                error.Append("line ");
                error.AppendNumber(LineOf(page, at));
                error.Append(": ");
                error.Append(name, nameLength);
                error.Append(": no tag library is registered for this tag; this host runs ");
                error.Append(kTagName);
                return -1;
            }
            // Steps over the '<' alone, so an occurrence inside another tag's attribute value is
            // still found.
            ++at;
            continue;
        }
        Problem problem;
        problem.at = at;
        attributes.Clear();
        const size_t end = ReadAttributes(page, at + 1 + nameLength, settings, attributes, problem);
        if (end == 0) {
            error.Append("line ");
            error.AppendNumber(LineOf(page, problem.at));
            error.Append(": ");
            error.Append(kTagName);
            error.Append(": ");
            error.Append(problem.what);
            return -1;
        }
        if (library != nullptr) {
            // What the page holds so far is out before the tag runs or
            // reports; a page that cannot be delivered runs no more tags.
            DWORD reason = 0;
            if (!WriteOut(page.Data() + copied, at - copied, reason)) {
                error.Append("cannot write the page to standard output: ");
                AppendWindowsError(error, reason);
                return -1;
            }
            if (RunTag(*library, attributes, onError) != 0) {
                ++raised;
                // The text after this occurrence is not written.
                if (onError == OnError::Stop) return raised;
            }
        }
        copied = end;
        at = end;
    }
    // Writes what follows the last occurrence, or the whole page when it has none.
    if (library != nullptr) {
        DWORD reason = 0;
        if (!WriteOut(page.Data() + copied, page.Length() - copied, reason)) {
            error.Append("cannot write the page to standard output: ");
            AppendWindowsError(error, reason);
            return -1;
        }
    }
    return raised;
}

}  // namespace

int RunTemplateFile(const char* path, const char* settingsPath, const char* libraryPath, OnError onError) {
    Text page;
    DWORD reason = 0;
    if (!ReadWholeFile(path, page, reason)) {
        Text line("taghost: cannot read the template ");
        line.Append(path[0] == '-' && path[1] == '\0' ? "from standard input" : path);
        line.Append(": ");
        AppendWindowsError(line, reason);
        ErrorLine(line);
        return 2;
    }
    Settings settings;
    Text error;
    if (settingsPath != nullptr && !settings.Read(settingsPath, error)) {
        Text line("taghost: ");
        line.Append(error);
        ErrorLine(line);
        return 2;
    }
    // Null means that no settings file was given, which is different from a file lacking the name:
    // ReadAttributes words its message by it.
    const Settings* given = settingsPath != nullptr ? &settings : nullptr;
    // Without a library no tag runs and nothing is written, so the result is either 0 or -1.
    if (Pass(page, given, nullptr, onError, error) < 0) {
        Text line("taghost: ");
        line.Append(path);
        line.Append(": ");
        line.Append(error);
        ErrorLine(line);
        return 2;
    }
    const TagLibrary library(libraryPath);
    if (!library.Loaded()) {
        Text line("taghost: ");
        line.Append(library.Error());
        ErrorLine(line);
        return 2;
    }
    // `error` is still empty here, as each earlier step that fills it has returned.
    const long raised = Pass(page, given, &library, onError, error);
    if (raised < 0) {
        Text line("taghost: ");
        line.Append(error);
        ErrorLine(line);
        return 2;
    }
    return raised == 0 ? 0 : 1;
}
