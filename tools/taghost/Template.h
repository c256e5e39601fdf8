// Templates: a text in which every occurrence of the tag is one call of the
// tag library, in order, while the rest of the text is copied to the output,
// as a host renders a page.
#ifndef PLENK_TOOLS_TAGHOST_TEMPLATE_H
#define PLENK_TOOLS_TAGHOST_TEMPLATE_H

#include <ostream>
#include <string>
#include <vector>

#include "Settings.h"
#include "TagHost.h"

namespace taghost {

// A stretch of text to copy, or one occurrence of the tag.
struct TemplatePart {
    bool isTag = false;
    std::string text;
    Attributes attributes;
};

// Splits `text` into parts. An occurrence is `<TAG`, its name matched without
// regard to case, then attributes NAME="value" or NAME='value', then `>` or
// `/>`. Each value's placeholders are filled from `settings` (null: none
// given), and a placeholder left unfilled makes the occurrence malformed, so
// that a page is never run with its placeholders in place of the site's
// values. On a malformed occurrence it returns false and `error` gives its
// line and what is wrong, never a value. Any other tag whose name begins
// with CFX_, in any case, is malformed too: no tag library handles it.
// Line ends are LF or CR LF; the text outside the tags is kept as it stands.
bool ParseTemplate(const std::string& text, const std::string& tagName, const Settings* settings,
                   std::vector<TemplatePart>& parts, std::string& error);

// Copies the text parts to `out` and runs each occurrence in turn. With
// OnError::Stop the rendering ends at the first occurrence that raises an
// error; it ends too as soon as `out` fails, before the next occurrence runs.
// Returns the number of occurrences that raised one.
int RenderTemplate(const TagLibrary& library, const std::vector<TemplatePart>& parts, OnError onError,
                   std::ostream& out);

// The template mode of the command line: `operands` holds the library path
// alone; `path` is the template file, or "-" for standard input;
// `settingsPath` the settings file, empty when none is given. Returns the
// exit status: 0 when no tag raised an error, 1 when one did, 2 when the
// template, its settings or the library cannot be used (then no tag runs) or
// the page cannot be written to standard output.
int RunTemplateFile(const std::string& path, const std::string& settingsPath, const std::vector<std::string>& operands,
                    const std::string& tagName, OnError onError);

}  // namespace taghost

#endif
