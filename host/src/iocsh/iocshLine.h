// Turning one shell line into words: macro expansion, quoting, separators, comments.
#pragma once

#include <string>
#include <vector>

namespace iocshImpl {

// Expands $(NAME), ${NAME} and $(NAME=default) from the environment, outside single
// quotes and comments. An undefined macro without default, one that refers to itself
// or an unterminated reference sets *error (the line must not run).
std::string expandMacros(const std::string &line, std::string *error);

struct ParsedLine {
    std::vector<std::string> words; // empty for a blank or comment line
    bool include = false;           // "< file": words[0] is the file
    std::string error;              // non-empty when the line does not parse
};

// Splits an expanded line. Words are separated by blanks, commas and parentheses;
// "..." and '...' group (and may be empty), a backslash escapes the next character,
// and # at the start of a word begins a comment.
ParsedLine splitLine(const std::string &line);

} // namespace iocshImpl
