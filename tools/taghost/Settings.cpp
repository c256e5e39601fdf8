/*
 * Reads a settings file into a map and puts its values into the attribute values of a page.
 * ReadSettings goes from reading to the access check to parsing and stops at the first failure, so
 * a file refused for its mode contributes no settings. FillPlaceholders then works on the finished
 * map alone. NameLength defines a name for both the parser and the placeholders, so the two cannot
 * drift apart.
 */
#include "Settings.h"

#include <cerrno>
#include <cstring>

#include "ReadFile.h"
#include "SettingsText.h"

namespace taghost {

namespace {

// Plain ranges keep names to ASCII whatever the locale, which isupper would not.
bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }
bool IsNameCharacter(char c) { return IsCapital(c) || (c >= '0' && c <= '9') || c == '_'; }

// The length of the setting name that starts at `at`, 0 when none does.
size_t NameLength(const std::string& text, size_t at)
{
    // `at` may equal the size: FillPlaceholders passes the position after an '@' that ends the
    // value.
    if (at >= text.size() || !IsCapital(text[at]))
        return 0;
    size_t end = at + 1;
    while (end < text.size() && IsNameCharacter(text[end]))
        ++end;
    return end - at;
}

// A '#' after leading blanks also marks a comment. An indented setting is not skipped, and the
// parser then refuses it because its name must start in the first column.
bool IsSkipped(const std::string& line)
{
    const size_t first = line.find_first_not_of(" \t\r\f\v");
    return first == std::string::npos || line[first] == '#';
}

}  // namespace

// Only permission bits are tested, so file type bits in `mode` do no harm. 0600 and 0640 pass,
// 0644 fails the first test and 0620 the second; 0666 fails both and is reported for reading.
std::string SettingsAccessProblem(const std::string& path, unsigned mode)
{
    // As ssh treats a private key: the file holds the site's secrets. A
    // group's read access is the administrator's choice.
    if ((mode & 0004u) != 0)
        return "every account may read the settings " + path + ", which hold the site's secrets: chmod 0600 " + path;
    if ((mode & 0022u) != 0)
        return "accounts other than its owner may write the settings " + path + ": chmod go-w " + path;
    return "";
}

// Settings are stored as lines are read, so after a failure the map may hold those before the bad
// line; use it only when this returns true.
bool ParseSettings(const std::string& text, const std::string& path, Settings& settings, std::string& error)
{
    if (const char* byteOrder = Utf16ByteOrder(text.data(), text.size())) {
        error = path + kUtf16SettingsStart + byteOrder + kUtf16SettingsEnd;
        return false;
    }
    size_t number = 0;
    for (size_t start = Utf8MarkLength(text.data(), text.size()); start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank and comment lines are skipped, so that the number in an error is
        // the one an editor shows.
        ++number;
        // A CRLF line end is a line end: its CR belongs to no value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (IsSkipped(line))
            continue;
        const size_t name = NameLength(line, 0);
        // The size test comes before the index, for a line that is a name alone. In "DB_HOST=a=b"
        // the name is 7 long and the value is "a=b"; a space before the '=' is refused.
        if (name == 0 || name >= line.size() || line[name] != '=') {
            error = path + ": line " + std::to_string(number) +
                    ": a setting is NAME=VALUE, NAME a capital letter followed by capitals, digits and _";
            return false;
        }
        if (line.find('\0') != std::string::npos) {
            // The tag is given each value as a C string, which would end there.
            error = path + ": line " + std::to_string(number) + ": the value of the setting holds a NUL byte";
            return false;
        }
        std::string value = line.substr(name + 1);
        if (IsQuotedValue(value.data(), value.size()))
            value = value.substr(1, value.size() - 2);
        settings[line.substr(0, name)] = std::move(value);
    }
    return true;
}

bool ReadSettings(const std::string& path, Settings& settings, std::string& error)
{
    std::string text;
    mode_t mode = 0;
    if (!ReadWholeFile(path, text, mode)) {
        error = "cannot read the settings " + path + ": " + std::strerror(errno);
        return false;
    }
    // The check precedes parsing and uses the mode that came with the bytes just read, not a
    // second look at the path.
    error = SettingsAccessProblem(path, static_cast<unsigned>(mode));
    if (!error.empty())
        return false;
    return ParseSettings(text, path, settings, error);
}

bool FillPlaceholders(std::string& value, const Settings& settings)
{
    std::string filled;
    for (size_t at = 0; at < value.size();) {
        const size_t name = value[at] == '@' ? NameLength(value, at + 1) : 0;
        // In "@A@B@" the first three characters are the placeholder A and "B@" stays literal,
        // because a closing '@' is consumed and cannot open another. In "x@@A@" the first '@' has
        // no name after it and is copied.
        if (name == 0 || at + 1 + name >= value.size() || value[at + 1 + name] != '@') {
            filled += value[at++];
            continue;
        }
        const auto setting = settings.find(value.substr(at + 1, name));
        if (setting == settings.end())
            return false;
        filled += setting->second;
        at += name + 2;
    }
    // The result is built aside and moved in only here, so an unknown name leaves `value`
    // untouched.
    value = std::move(filled);
    return true;
}

}  // namespace taghost
