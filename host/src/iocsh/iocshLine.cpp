/*
 * Turns one shell line into words in two stages: macro references are replaced from the
 * environment, then the result is split. The first stage follows quotes, backslashes and comments
 * only to know which references to expand, and copies them through because the second stage needs
 * them. The first stage is recursive, since expandReference calls back into expand one level
 * deeper for names, values and defaults.
 */
#include "iocshLine.h"

#include <cstdlib>

namespace iocshImpl {
namespace {

// Guards against a macro whose value refers to itself.
constexpr int maxMacroDepth = 20;

// Runs of separators collapse in splitLine, so f(a, b) and f a b give the same three words, and
// f(a,,b) has no empty argument.
bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == ',' || c == '(' || c == ')' || c == '\r' || c == '\n';
}

// Index of the bracket closing the one at `open`, or npos.
size_t findClose(const std::string &text, size_t open)
{
    char opening = text[open];
    char closing = opening == '(' ? ')' : '}';
    int depth = 0;
    // Only brackets of the opening kind are counted. In $(A=$(B)) with open at 1, depth rises to 2
    // at index 5, drops to 1 at 7 and reaches 0 at 8, which is returned.
    for (size_t i = open; i < text.size(); i++) {
        if (text[i] == opening)
            depth++;
        else if (text[i] == closing && --depth == 0)
            return i;
    }
    return std::string::npos;
}

std::string expand(const std::string &text, bool lineSyntax, int depth, std::string *error);

// Expands the reference text[start..close]; text[start] is '$'.
std::string expandReference(const std::string &text, size_t start, size_t close, int depth,
                            std::string *error)
{
    std::string body = text.substr(start + 2, close - start - 2);
    std::string name = body;
    std::string fallback;
    bool hasDefault = false;
    int nesting = 0;
    // The first '=' outside nested brackets ends the name: A=$(B) splits into A and $(B), while in
    // A$(B=x) the '=' belongs to the inner reference.
    for (size_t i = 0; i < body.size(); i++) {
        if (body[i] == '(' || body[i] == '{')
            nesting++;
        else if (body[i] == ')' || body[i] == '}')
            nesting--;
        else if (body[i] == '=' && nesting == 0) {
            name = body.substr(0, i);
            fallback = body.substr(i + 1);
            hasDefault = true;
            break;
        }
    }
    name = expand(name, false, depth + 1, error);
    const std::string written = text.substr(start, close - start + 1);
    // With A set to $(A), the references at depths 0 to 19 are looked up, and the one at depth 20
    // ends the recursion and sets the error.
    if (depth >= maxMacroDepth) {
        if (error->empty())
            *error = "macro " + name + " refers to itself";
        return written;
    }
    // A variable set to an empty string counts as defined, so the default is used only when getenv
    // finds nothing. An undefined macro inside an unused default raises no error.
    if (const char *value = std::getenv(name.c_str()))
        return expand(value, false, depth + 1, error);
    if (hasDefault)
        return expand(fallback, false, depth + 1, error);
    if (error->empty())
        *error = "macro " + name + " is undefined";
    return written;
}

// lineSyntax: honour single quotes, backslashes and comments (a whole line);
// otherwise expand every reference (a macro's value or default).
std::string expand(const std::string &text, bool lineSyntax, int depth, std::string *error)
{
    std::string out;
    bool inSingle = false, inDouble = false, wordStart = true;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (lineSyntax) {
            if (inSingle) {
                out += c;
                if (c == '\'')
                    inSingle = false;
                continue;
            }
            // Both characters are copied, so \$(A) is not expanded and an escaped quote does not
            // open or close a group.
            if (c == '\\' && i + 1 < text.size()) {
                out += c;
                out += text[++i];
                wordStart = false;
                continue;
            }
            if (c == '\'' && !inDouble) {
                inSingle = true;
                out += c;
                wordStart = false;
                continue;
            }
            if (c == '"')
                inDouble = !inDouble;
            // The rest is copied unexpanded, so an undefined macro in a comment is no error.
            if (c == '#' && wordStart && !inDouble) {
                out.append(text, i, std::string::npos);
                break;
            }
        }
        if (c == '$' && i + 1 < text.size() && (text[i + 1] == '(' || text[i + 1] == '{')) {
            size_t close = findClose(text, i + 1);
            if (close == std::string::npos) {
                if (error->empty())
                    *error = "unterminated macro reference " + text.substr(i);
                return out;
            }
            out += expandReference(text, i, close, depth, error);
            i = close;
            wordStart = false;
            continue;
        }
        out += c;
        wordStart = !inDouble && isSeparator(c);
    }
    return out;
}

} // namespace

std::string expandMacros(const std::string &line, std::string *error)
{
    return expand(line, true, 0, error);
}

ParsedLine splitLine(const std::string &line)
{
    ParsedLine parsed;
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        i++;
    if (i < line.size() && line[i] == '<') {
        parsed.include = true;
        i++;
    }

    std::string word;
    // Tracked apart from word, since a word can be empty: f "" 3 gives f, an empty word and 3.
    bool inWord = false;
    char quote = 0;
    for (; i < line.size(); i++) {
        char c = line[i];
        // Within double quotes a backslash escapes only a double quote or another backslash and
        // otherwise stays; within single quotes it is plain text.
        if (quote) {
            if (c == quote) {
                quote = 0;
            } else if (quote == '"' && c == '\\' && i + 1 < line.size() &&
                       (line[i + 1] == '"' || line[i + 1] == '\\')) {
                word += line[++i];
            } else {
                word += c;
            }
            continue;
        }
        if (isSeparator(c)) {
            if (inWord)
                parsed.words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        if (c == '#' && !inWord)
            break;
        inWord = true;
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
        } else {
            word += c;
        }
    }
    if (quote) {
        parsed.error = std::string("unbalanced quote (") + quote + ")";
        parsed.words.clear();
        return parsed;
    }
    if (inWord)
        parsed.words.push_back(word);
    if (parsed.include && parsed.words.empty())
        parsed.error = "missing file name after <";
    return parsed;
}

} // namespace iocshImpl
