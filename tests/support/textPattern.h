// Regular expressions (ECMAScript) for the tests, compiled in one file of their own: GCC 12
// raises -Wmaybe-uninitialized inside <regex> and std::function under ASAN in every file
// that instantiates it, and that file is the only one where the warning is turned off.
#ifndef TEXT_PATTERN_H
#define TEXT_PATTERN_H

#include <string>
#include <vector>

namespace textpattern {

/* Whether pattern matches somewhere in text. groups, when given, receives the first match:
 * [0] the whole of it, [1] ... its groups. */
bool search(const std::string &text, const std::string &pattern, std::vector<std::string> *groups = nullptr);

/* Whether pattern matches the whole of text; groups as for search. */
bool fullMatch(const std::string &text, const std::string &pattern, std::vector<std::string> *groups = nullptr);

/* Group 1 of every match, in order. */
std::vector<std::string> allMatches(const std::string &text, const std::string &pattern);

} // namespace textpattern

#endif
