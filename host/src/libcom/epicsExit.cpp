#include "epicsExit.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct ExitHook {
    epicsExitFunc func;
    void *arg;
    std::string name;
};

struct ExitHooks {
    std::mutex lock;
    std::vector<ExitHook> hooks;
};

void runAtProcessExit()
{
    epicsExitCallAtExits();
}

// Created on first use, before atexit() is given runAtProcessExit, so it is
// still alive when the C library runs that handler at process end.
ExitHooks &exitHooks()
{
    static ExitHooks hooks;
    static const bool registered = (std::atexit(runAtProcessExit), true);
    (void)registered;
    return hooks;
}

} // namespace

extern "C" {

int epicsAtExit3(epicsExitFunc func, void *arg, const char *name)
{
    if (!func)
        return -1;
    ExitHooks &h = exitHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    h.hooks.push_back(ExitHook{func, arg, name ? name : ""});
    return 0;
}

void epicsExitCallAtExits(void)
{
    ExitHooks &h = exitHooks();
    for (;;) {
        ExitHook hook;
        {
            std::lock_guard<std::mutex> guard(h.lock);
            if (h.hooks.empty())
                return;
            hook = std::move(h.hooks.back());
            h.hooks.pop_back();
        }
        // Called without the lock: a hook may register further hooks, which run next.
        hook.func(hook.arg);
    }
}

void epicsExit(int status)
{
    epicsExitCallAtExits();
    std::exit(status);
}

} // extern "C"
