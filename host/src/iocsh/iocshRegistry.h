// The table of registered commands; internal to the shell.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "iocsh.h"

namespace iocshImpl {

struct Command {
    const iocshFuncDef *def = nullptr;
    iocshCallFunc func = nullptr;
};

// False when no command has that name.
bool findCommand(const std::string &name, Command *out);
// Every command, sorted by name.
std::vector<Command> allCommands();

// Set by the exit command; every shell loop stops reading when it is set.
extern std::atomic<bool> exitRequested;

// Defined in iocshBuiltins.cpp; run once, before the first look-up.
void registerBuiltins();
// For registerBuiltins only (iocshRegister would wait on the first-use guard it runs under).
void registerBuiltin(const iocshFuncDef *def, iocshCallFunc func);

} // namespace iocshImpl
