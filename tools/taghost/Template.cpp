#include "Template.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>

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

size_t LineOf(const std::string& text, size_t at)
{
    size_t line = 1;
    for (size_t i = 0; i < at; ++i)
        line += text[i] == '\n' ? 1 : 0;
    return line;
}

// Reads the attributes of the occurrence whose name ends at `at`, up to and
// including its closing `>`. Returns the position after it, or npos with
// `problem` set.
size_t ReadAttributes(const std::string& text, size_t at, Attributes& attributes, std::string& problem)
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
        attributes[UpperCase(name)] = text.substr(at, close - at);
        at = close + 1;
        if (at < text.size() && !IsBlank(text[at]) && text[at] != '>' && text[at] != '/') {
            problem = "a blank is needed after the value of the attribute " + name;
            return std::string::npos;
        }
    }
}

constexpr char kStandardInput[] = "-";

// Appends what remains to be read from `descriptor` to `text`. Returns false
// with errno set when a read fails or memory runs out.
bool ReadToEnd(int descriptor, std::string& text)
{
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(descriptor, chunk, sizeof chunk);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        try {
            text.append(chunk, static_cast<size_t>(got));
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return false;
        }
    }
}

// Reads the whole template; on failure `error` says which and the system's reason.
bool ReadTemplate(const std::string& path, std::string& text, std::string& error)
{
    const bool fromStandardInput = path == kStandardInput;
    const std::string which = fromStandardInput ? std::string("from standard input") : path;
    const int descriptor = fromStandardInput ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool read = descriptor >= 0 && ReadToEnd(descriptor, text);
    const int reason = errno;
    if (descriptor >= 0 && !fromStandardInput)
        close(descriptor);
    if (!read)
        error = "cannot read the template " + which + ": " + std::strerror(reason);
    return read;
}

}  // namespace

bool ParseTemplate(const std::string& text, const std::string& tagName, std::vector<TemplatePart>& parts,
                   std::string& error)
{
    parts.clear();
    std::string pending;
    for (size_t at = 0; at < text.size();) {
        if (!TagStartsAt(text, at, tagName)) {
            pending += text[at++];
            continue;
        }
        TemplatePart tag;
        tag.isTag = true;
        std::string problem;
        size_t end = ReadAttributes(text, at + 1 + tagName.size(), tag.attributes, problem);
        if (end == std::string::npos) {
            error = "line " + std::to_string(LineOf(text, at)) + ": " + tagName + ": " + problem;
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

int RunTemplateFile(const std::string& path, const std::vector<std::string>& operands, const std::string& tagName,
                    OnError onError)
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

    std::vector<TemplatePart> parts;
    std::string error;
    if (!ParseTemplate(text, tagName, parts, error)) {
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
