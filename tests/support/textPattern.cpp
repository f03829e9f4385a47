// Only std::regex is instantiated here, and the warning off is GCC's false
// -Wmaybe-uninitialized of its automaton under ASAN (see the header).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "textPattern.h"

#include <regex>

namespace textpattern {

namespace {

// A group that took no part in the match is stored as an empty string, so the indices still follow
// the pattern's group numbers.
void keep(const std::smatch &m, std::vector<std::string> *groups)
{
    if (!groups)
        return;
    groups->clear();
    for (const auto &group : m)
        groups->push_back(group.str());
}

} // namespace

// Without a match, groups keeps what it held before. A malformed pattern throws std::regex_error.
bool search(const std::string &text, const std::string &pattern, std::vector<std::string> *groups)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern)))
        return false;
    keep(m, groups);
    return true;
}

bool fullMatch(const std::string &text, const std::string &pattern, std::vector<std::string> *groups)
{
    std::smatch m;
    if (!std::regex_match(text, m, std::regex(pattern)))
        return false;
    keep(m, groups);
    return true;
}

std::vector<std::string> allMatches(const std::string &text, const std::string &pattern)
{
    std::vector<std::string> out;
    // The iterator keeps a pointer to the regex, so it must be a named object that outlives the
    // loop. A pattern without a group gives an empty string per match.
    std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

} // namespace textpattern
