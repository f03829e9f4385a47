/* Per-frame messages at a bounded rate: the first is printed, later ones at
 * most once per interval, saying how many went unprinted since. Not
 * installed; used under the driver lock. */
#ifndef KORVANE_RATE_LIMIT_H
#define KORVANE_RATE_LIMIT_H

#include <stdio.h>

#include <chrono>
#include <string>

#include <epicsTypes.h>

class KVRateLimit {
public:
    explicit KVRateLimit(std::chrono::seconds interval = std::chrono::seconds(10))
        : interval_(interval) {}

    /* true when this occurrence is to be printed; *unprinted is then the
     * number of occurrences left unprinted since the last one printed. */
    bool due(epicsUInt32 *unprinted)
    {
        const auto now = std::chrono::steady_clock::now();
        if (printed_ && now - lastPrinted_ < interval_) {
            unprinted_++;
            return false;
        }
        *unprinted = unprinted_;
        unprinted_ = 0;
        printed_ = true;
        lastPrinted_ = now;
        return true;
    }

    /* Tests: the interval has passed. */
    void expire() { lastPrinted_ -= interval_; }

private:
    std::chrono::seconds interval_;
    bool printed_ = false;
    std::chrono::steady_clock::time_point lastPrinted_;
    epicsUInt32 unprinted_ = 0;
};

/* The tail of a rate-limited message: empty, or how many went unprinted. */
inline std::string kvSinceText(epicsUInt32 unprinted)
{
    if (unprinted == 0)
        return std::string();
    char text[80];
    snprintf(text, sizeof text, " (%u more since the last message)", (unsigned)unprinted);
    return text;
}

#endif /* KORVANE_RATE_LIMIT_H */
