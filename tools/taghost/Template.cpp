#include "Template.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "ReadFile.h"

namespace taghost {

namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool IsNameCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' || c == ':';
}

// Does an occurrence of the tag start at `at`? The name must end there, so
// that a longer tag name that merely begins with it is left as text.
bool TagStartsAt(const std::string& text, size_t at, const std::string& tagName)
{
    if (text[at] != '<' || at + 1 + tagName.size() > text.size())
        return false;
    if (UpperCase(text.substr(at + 1, tagName.size())) != UpperCase(tagName))
        return false;
    size_t after = at + 1 + tagName.size();
    return after == text.size() || IsBlank(text[after]) || text[after] == '>' || text[after] == '/';
}

// The prefix of every custom tag's name: a tag host hands each tag so named
// to the tag library registered for it, and refuses a page that uses one
// that has none.
constexpr char kCustomTagPrefix[] = "CFX_";

// The name of a custom tag that starts at `at` (a '<' whose name begins with
// the prefix, in any case), or empty when no custom tag starts there.
std::string CustomTagAt(const std::string& text, size_t at)
{
    const size_t prefixLength = sizeof kCustomTagPrefix - 1;
    if (text[at] != '<' || UpperCase(text.substr(at + 1, prefixLength)) != kCustomTagPrefix)
        return "";
    size_t end = at + 1 + prefixLength;
    while (end < text.size() && IsNameCharacter(text[end]))
        ++end;
    return text.substr(at + 1, end - at - 1);
}

size_t LineOf(const std::string& text, size_t at)
{
    size_t line = 1;
    for (size_t i = 0; i < at; ++i)
        line += text[i] == '\n' ? 1 : 0;
    return line;
}

// Reads the attributes of the occurrence whose name ends at `at`, up to and
// including its closing `>`, each value's placeholders filled from `settings`
// (none given: null). Returns the position after it, or npos with `problem`
// set and `problemAt` moved to the value at fault where there is one.
size_t ReadAttributes(const std::string& text, size_t at, const Settings* settings, Attributes& attributes,
                      std::string& problem, size_t& problemAt)
{
    for (;;) {
        while (at < text.size() && IsBlank(text[at]))
            ++at;
        if (at >= text.size()) {
            problem = "the tag is not closed with '>'";
            return std::string::npos;
        }
        if (text[at] == '>')
            return at + 1;
        if (text.compare(at, 2, "/>") == 0)
            return at + 2;
        size_t nameStart = at;
        while (at < text.size() && IsNameCharacter(text[at]))
            ++at;
        if (at == nameStart) {
            problem = "an attribute name was expected";
            return std::string::npos;
        }
        const std::string name = text.substr(nameStart, at - nameStart);
        while (at < text.size() && IsBlank(text[at]))
            ++at;
        if (at >= text.size() || text[at] != '=') {
            problem = "the attribute " + name + " has no value";
            return std::string::npos;
        }
        ++at;
        while (at < text.size() && IsBlank(text[at]))
            ++at;
        if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) {
            problem = "the value of the attribute " + name + " is not in quotes";
            return std::string::npos;
        }
        const char quote = text[at++];
        size_t close = text.find(quote, at);
        if (close == std::string::npos) {
            problem = "the value of the attribute " + name + " has no closing quote";
            return std::string::npos;
        }
        if (std::memchr(text.data() + at, '\0', close - at) != nullptr) {
            // The tag is given each value as a C string, which would end there.
            problem = "the value of the attribute " + name + " holds a NUL byte";
            return std::string::npos;
        }
        std::string value = text.substr(at, close - at);
        if (!FillPlaceholders(value, settings != nullptr ? *settings : Settings())) {
            // Named by its attribute and line alone: the placeholder is part of the value.
            problemAt = at;
            problem = "the value of the attribute " + name + " holds a placeholder (@NAME@) that " +
                      (settings != nullptr ? "no setting fills in" : "needs its settings: --settings=FILE");
            return std::string::npos;
        }
        attributes[UpperCase(name)] = std::move(value);
        at = close + 1;
        if (at < text.size() && !IsBlank(text[at]) && text[at] != '>' && text[at] != '/') {
            problem = "a blank is needed after the value of the attribute " + name;
            return std::string::npos;
        }
    }
}

constexpr char kStandardInput[] = "-";

// Reads the whole template; on failure `error` says which and the system's reason.
bool ReadTemplate(const std::string& path, std::string& text, std::string& error)
{
    const bool fromStandardInput = path == kStandardInput;
    const std::string which = fromStandardInput ? std::string("from standard input") : path;
    const bool read = fromStandardInput ? ReadToEnd(0, text) : ReadWholeFile(path, text);
    if (!read)
        error = "cannot read the template " + which + ": " + std::strerror(errno);
    return read;
}

}  // namespace

bool ParseTemplate(const std::string& text, const std::string& tagName, const Settings* settings,
                   std::vector<TemplatePart>& parts, std::string& error)
{
    parts.clear();
    std::string pending;
    for (size_t at = 0; at < text.size();) {
        if (!TagStartsAt(text, at, tagName)) {
            const std::string other = CustomTagAt(text, at);
            if (!other.empty()) {
                // A misspelt name would otherwise reach the browser as text, its tag never run.
                error = "line " + std::to_string(LineOf(text, at)) + ": " + other + ": " +
                        (UpperCase(other) == UpperCase(tagName)
                             ? "a blank, '/>' or '>' is needed after the tag's name"
                             : "no tag library is registered for this tag; this host runs " + tagName);
                parts.clear();
                return false;
            }
            pending += text[at++];
            continue;
        }
        TemplatePart tag;
        tag.isTag = true;
        std::string problem;
        size_t problemAt = at;
        size_t end = ReadAttributes(text, at + 1 + tagName.size(), settings, tag.attributes, problem, problemAt);
        if (end == std::string::npos) {
            error = "line " + std::to_string(LineOf(text, problemAt)) + ": " + tagName + ": " + problem;
            parts.clear();
            return false;
        }
        if (!pending.empty()) {
            parts.push_back({false, pending, {}});
            pending.clear();
        }
        parts.push_back(std::move(tag));
        at = end;
    }
    if (!pending.empty())
        parts.push_back({false, pending, {}});
    return true;
}

int RenderTemplate(const TagLibrary& library, const std::vector<TemplatePart>& parts, OnError onError,
                   std::ostream& out)
{
    int raised = 0;
    for (const TemplatePart& part : parts) {
        if (!part.isTag) {
            out << part.text;
            continue;
        }
        // What the page holds so far is out before the tag runs or reports;
        // a page that cannot be delivered runs no more tags.
        if (!out.flush())
            break;
        if (RunTag(library, part.attributes, onError) != 0) {
            ++raised;
            if (onError == OnError::Stop)
                break;
        }
    }
    out.flush();
    return raised;
}

int RunTemplateFile(const std::string& path, const std::string& settingsPath, const std::vector<std::string>& operands,
                    const std::string& tagName, OnError onError)
{
    if (operands.size() != 1) {
        std::cerr << "taghost: with --template, the tag library is the only operand\nTry 'taghost --help'.\n";
        return 2;
    }
    std::string text;
    std::string readError;
    if (!ReadTemplate(path, text, readError)) {
        std::cerr << "taghost: " << readError << "\n";
        return 2;
    }

    Settings settings;
    if (!settingsPath.empty() && !ReadSettings(settingsPath, settings, readError)) {
        std::cerr << "taghost: " << readError << "\n";
        return 2;
    }

    std::vector<TemplatePart> parts;
    std::string error;
    if (!ParseTemplate(text, tagName, settingsPath.empty() ? nullptr : &settings, parts, error)) {
        std::cerr << "taghost: " << path << ": " << error << "\n";
        return 2;
    }
    const TagLibrary library(operands[0]);
    if (!library.Loaded()) {
        std::cerr << "taghost: " << library.Error() << "\n";
        return 2;
    }
    const int raised = RenderTemplate(library, parts, onError, std::cout);
    if (!std::cout) {
        const int reason = errno;
        std::cerr << "taghost: cannot write the page to standard output: " << std::strerror(reason) << "\n";
        return 2;
    }
    return raised == 0 ? 0 : 1;
}

}  // namespace taghost
