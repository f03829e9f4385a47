// IOC shell commands that choose PvAPI's backend and list GigE Vision cameras.
#include "PvBackend.h"

#include <epicsExport.h>
#include <iocsh.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// pvapiBackend NAME [ADDRESS ...]
const iocshArg backendArg0 = {"backend (sim or gige)", iocshArgString};
// An iocshArgArgv argument takes in the rest of the command line, so it has to stand last.
const iocshArg backendArg1 = {"camera addresses ...", iocshArgArgv};
const iocshArg *const backendArgs[] = {&backendArg0, &backendArg1};
// The 2 tells iocsh how many entries of backendArgs to read and must follow the array's length.
// iocshRegister keeps the pointer, so the definition needs static lifetime.
const iocshFuncDef backendDef = {
    "pvapiBackend", 2, backendArgs,
    "pvapiBackend NAME [ADDRESS ...]\n"
    "  Chooses which cameras PvAPI reaches; only before the first korvaneConfig. NAME: sim (the\n"
    "  simulated cameras, the default) or gige (GigE Vision cameras through aravis). For gige, the\n"
    "  ADDRESSes (IPv4 or host names) are the only ones discovery asks, by unicast; without any it\n"
    "  broadcasts on every interface. Without arguments: shows the backend in use.\n"
    "  Environment: KORVANE_PVAPI_BACKEND and KORVANE_GIGE_ADDRESSES, when no command chose.\n"
    "  Example: pvapiBackend gige 192.168.10.5 192.168.10.6\n"};

void backendCall(const iocshArgBuf *args)
{
    // iocsh leaves sval null for an omitted word. An empty quoted word is taken the same way, as a
    // query that changes nothing.
    if (!args[0].sval || !*args[0].sval) {
        std::printf("%s\n", pvapi::backendDescription().c_str());
        return;
    }
    // ac counts the backend name too: "pvapiBackend gige A B" gives ac 3, and words 1 and 2 are
    // copied. With the name alone the list stays empty, which for gige means broadcast.
    std::vector<std::string> addresses;
    // av[0] is the word before the addresses (the backend name).
    for (int i = 1; i < args[1].aval.ac; i++)
        addresses.push_back(args[1].aval.av[i]);
    std::string error;
    // selectBackend refuses while PvAPI is started and changes nothing when it fails, which the
    // message relies on.
    if (pvapi::selectBackend(args[0].sval, addresses, &error) != 0)
        std::fprintf(stderr, "pvapiBackend: %s; nothing changed\n", error.c_str());
}

// gigeCameraList
const iocshFuncDef listDef = {
    "gigeCameraList", 0, nullptr,
    "gigeCameraList\n"
    "  Lists the GigE Vision cameras found: IP and MAC address, model, serial number and the unique ID\n"
    "  to give korvaneConfig (the serial number when it is all digits, else derived from the MAC\n"
    "  address). While PvAPI runs with the gige backend: the cameras its discovery knows; otherwise\n"
    "  one discovery round at the addresses pvapiBackend gave (by broadcast without any).\n"};

void listCall(const iocshArgBuf *)
{
    std::string table, error;
    if (pvapi::gigeCameraList(&table, &error) != 0) {
        std::fprintf(stderr, "gigeCameraList: %s\n", error.c_str());
        return;
    }
    // The table holds text reported by cameras, so it is written as is and not used as a printf
    // format, where a % would be interpreted.
    std::fputs(table.c_str(), stdout);
    std::fflush(stdout);
}

void pvapiBackendRegister()
{
    iocshRegister(&backendDef, backendCall);
    iocshRegister(&listDef, listCall);
}

} // namespace

// Exports the registrar under this name for the IOC's database definition; a registrar() entry
// there must match it exactly.
epicsExportRegistrar(pvapiBackendRegister);
