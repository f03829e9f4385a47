/*
 * Keeps the process-wide table of commands, keyed by name and guarded by one lock. Look-ups and
 * outside registrations go through registry(), which first runs registerBuiltins once. The
 * built-ins themselves reach the table through rawRegistry(), since entering the same call_once
 * again from inside it would deadlock. Look-ups hand out copies of entries, so the lock is not
 * held while a command runs.
 */
#include "iocshRegistry.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace iocshImpl {
namespace {

struct Registry {
    std::mutex lock;
    std::map<std::string, Command> commands;
};

Registry &rawRegistry()
{
    static Registry *r = new Registry; // never destroyed: commands may run during static teardown
    return *r;
}

void addCommand(const iocshFuncDef *def, iocshCallFunc func)
{
    // A definition without arguments may have a null arg array; a null or empty name, or a null
    // function, is refused.
    if (!def || !def->name || !*def->name || !func || def->nargs < 0 || (def->nargs > 0 && !def->arg)) {
        std::fprintf(stderr, "iocshRegister: invalid command definition \"%s\", not registered\n",
                     def && def->name ? def->name : "(null)");
        return;
    }
    Registry &r = rawRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    // The key is a copy of the name, but def is kept as a pointer, so the definition must stay
    // alive while it is registered.
    r.commands[def->name] = Command{def, func};
}

// Built-ins go in first so that a later registration of the same name replaces them.
Registry &registry()
{
    static std::once_flag builtins;
    std::call_once(builtins, registerBuiltins);
    return rawRegistry();
}

} // namespace

bool findCommand(const std::string &name, Command *out)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.commands.find(name);
    if (it == r.commands.end())
        return false;
    *out = it->second;
    return true;
}

std::vector<Command> allCommands()
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::vector<Command> list;
    for (const auto &entry : r.commands)
        list.push_back(entry.second);
    return list;
}

void registerBuiltin(const iocshFuncDef *def, iocshCallFunc func)
{
    addCommand(def, func);
}

} // namespace iocshImpl

extern "C" {

void iocshRegister(const iocshFuncDef *piocshFuncDef, iocshCallFunc func)
{
    iocshImpl::registry();
    iocshImpl::addCommand(piocshFuncDef, func);
}

const iocshFuncDef *iocshFindCommand(const char *name)
{
    iocshImpl::Command command;
    if (!name || !iocshImpl::findCommand(name, &command))
        return nullptr;
    return command.def;
}

} // extern "C"
