/*
 * Copies C strings into malloc memory, which the caller must free, and compares them without
 * regard to case.
 */
#include "epicsString.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

extern "C" {

char *epicsStrDup(const char *s)
{
    if (!s)
        return nullptr;
    return epicsStrnDup(s, std::strlen(s));
}

char *epicsStrnDup(const char *s, size_t len)
{
    if (!s)
        return nullptr;
    // Stops at len bytes, so s needs no terminator within them: "abcdef" with len 3 copies "abc"
    // into 4 bytes.
    size_t n = strnlen(s, len);
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, s, n);
    copy[n] = '\0';
    return copy;
}

int epicsStrnCaseCmp(const char *s1, const char *s2, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        // The cast keeps bytes above 127 from reaching tolower as negative values.
        int c1 = std::tolower(static_cast<unsigned char>(s1[i]));
        int c2 = std::tolower(static_cast<unsigned char>(s2[i]));
        if (c1 != c2)
            return c1 < c2 ? -1 : 1;
        if (c1 == 0)
            return 0;
    }
    return 0;
}

int epicsStrCaseCmp(const char *s1, const char *s2)
{
    return epicsStrnCaseCmp(s1, s2, static_cast<size_t>(-1));
}

} // extern "C"
