// Settings for template pages: a file of NAME=VALUE lines, named on the
// command line, whose values fill the placeholders @NAME@ in the attribute
// values of a page. A page keeps what differs from site to site, the
// password above all, out of the page itself and off the command line.
#ifndef PLENK_TOOLS_TAGHOST_SETTINGS_H
#define PLENK_TOOLS_TAGHOST_SETTINGS_H

#include <map>
#include <string>

namespace taghost {

using Settings = std::map<std::string, std::string>;

// Reads the settings file at `path`, refusing one that every account may
// read or that an account other than its owner may write
// (SettingsAccessProblem), then its text as ParseSettings does. On failure
// `error` says which line, which access or the system's reason, never a value.
bool ReadSettings(const std::string& path, Settings& settings, std::string& error);

// The settings text of the file `path`: one NAME=VALUE a line, NAME a
// capital letter followed by capitals, digits and '_', VALUE everything after
// the first '=', less one matching pair of outer quotes (IsQuotedValue).
// Lines end in LF or CR LF, and the CR of a CR LF is no part of the value.
// Blank lines and lines starting with '#' are skipped; of a name given twice
// the last value counts. A UTF-8 byte order mark before the first line is
// skipped; UTF-16 text is refused, naming its byte order.
bool ParseSettings(const std::string& text, const std::string& path, Settings& settings, std::string& error);

// What is wrong with a settings file of permission bits `mode` (the other
// accounts may read it, or an account other than the owner may write it),
// with the chmod that mends it; empty when nothing is.
std::string SettingsAccessProblem(const std::string& path, unsigned mode);

// Replaces each placeholder in `value`, '@', a name as above, '@', by that
// setting's value, which is not searched again. Any other '@' stays as it
// is. Returns false, leaving `value` as it was, when a placeholder names no
// setting.
bool FillPlaceholders(std::string& value, const Settings& settings);

}  // namespace taghost

#endif
