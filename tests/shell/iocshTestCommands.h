// A recording command for the shell tests: what the shell passed, call by call.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "iocsh.h"

struct RecordedCall {
    std::optional<std::string> text; // nullopt: the shell passed a null pointer
    int count = -1;
    double factor = -1;
    std::optional<std::string> label;
};

inline std::vector<RecordedCall> &recordedCalls()
{
    static std::vector<RecordedCall> calls;
    return calls;
}

inline void recordCall(const iocshArgBuf *args)
{
    RecordedCall c;
    if (args[0].sval)
        c.text = args[0].sval;
    c.count = args[1].ival;
    c.factor = args[2].dval;
    if (args[3].sval)
        c.label = args[3].sval;
    recordedCalls().push_back(c);
}

// rec TEXT COUNT FACTOR LABEL
inline void registerRecordCommand()
{
    static const iocshArg a0 = {"text", iocshArgString};
    static const iocshArg a1 = {"count", iocshArgInt};
    static const iocshArg a2 = {"factor", iocshArgDouble};
    static const iocshArg a3 = {"label", iocshArgString};
    static const iocshArg *const args[] = {&a0, &a1, &a2, &a3};
    static const iocshFuncDef def = {"rec", 4, args, nullptr};
    iocshRegister(&def, recordCall);
    recordedCalls().clear();
}

// The texts of the recorded calls, "<null>" for a null pointer.
inline std::vector<std::string> recordedTexts()
{
    std::vector<std::string> texts;
    for (const auto &c : recordedCalls())
        texts.push_back(c.text ? *c.text : "<null>");
    return texts;
}
