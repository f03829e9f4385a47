// iocsh registration of the plug-in commands.
#include <stdio.h>
#include <unistd.h>

#include <epicsExport.h>
#include <epicsStdio.h>
#include <iocsh.h>

#include "acquireWait.h"
#include "detectorShow.h"
#include "liveViewCommands.h"
#include "pluginCommands.h"

namespace {

// The text goes through "%s" because it can hold port names and paths, where a percent sign would
// otherwise be taken as a format.
void print(const std::string &text)
{
    if (!text.empty())
        epicsStdoutPrintf("%s", text.c_str());
}

const iocshArg tiffSaveArg0 = {"port", iocshArgString};
const iocshArg tiffSaveArg1 = {"directory or off", iocshArgString};
const iocshArg tiffSaveArg2 = {"prefix (default: the port name)", iocshArgString};
// A string, so that an omitted size (the default) differs from 0 (refused).
const iocshArg tiffSaveArg3 = {"queue size 1 to 1024 (default 32)", iocshArgString};
// The order here is the order of args in tiffSaveCall, and the count in the definition below must
// equal the length of this table, since iocsh reads that many entries.
const iocshArg *const tiffSaveArgs[] = {&tiffSaveArg0, &tiffSaveArg1, &tiffSaveArg2, &tiffSaveArg3};
// iocshRegister keeps a pointer to the definition rather than a copy, so this and the tables it
// points to need static storage for the life of the process.
const iocshFuncDef tiffSaveDef = {
    "tiffSave", 4, tiffSaveArgs,
    "tiffSave PORT DIRECTORY [PREFIX] [QUEUESIZE]\n"
    "  From now on writes every array of PORT as DIRECTORY/PREFIX_NNNNNN.tif, numbered on from\n"
    "  the highest PREFIX_NNNNNN.tif (or .tif.part) already there, else from 000001; an existing\n"
    "  file is never replaced. Arrays wait in a queue of QUEUESIZE (1 to 1024, default 32);\n"
    "  when it is full they are dropped and counted.\n"
    "tiffSave PORT off\n"
    "  Writes what is queued, stops, and shows the files written.\n"};
// iocsh passes a null sval for an argument that was left out. The nulls are handed on as they are,
// so the command function is where defaults and missing arguments are told apart.
void tiffSaveCall(const iocshArgBuf *args)
{
    print(kplugins::tiffSaveCommand(args[0].sval, args[1].sval, args[2].sval, args[3].sval));
}

const iocshArg tiffSaveStatusArg0 = {"port (default: all)", iocshArgString};
const iocshArg *const tiffSaveStatusArgs[] = {&tiffSaveStatusArg0};
const iocshFuncDef tiffSaveStatusDef = {
    "tiffSaveStatus", 1, tiffSaveStatusArgs,
    "tiffSaveStatus [PORT]\n  Files written, queued, dropped and failed for each tiffSave. \"N dropped (M by the\n"
    "  driver)\": M of the N were frames the driver had no free array for (its KV_ARRAYS_DROPPED).\n"};
// A null port means every tiffSave, as the argument's prompt says; it must not be replaced by an
// empty string here.
void tiffSaveStatusCall(const iocshArgBuf *args)
{
    print(kplugins::tiffSaveStatusCommand(args[0].sval));
}

const iocshArg arrayShowArg0 = {"port", iocshArgString};
const iocshArg *const arrayShowArgs[] = {&arrayShowArg0};
const iocshFuncDef arrayShowDef = {
    "arrayShow", 1, arrayShowArgs,
    "arrayShow PORT\n  Prints the last array PORT delivered: ids, times, dimensions, attributes and\n"
    "  a 64-bit FNV-1a hash of the image bytes.\n"};
void arrayShowCall(const iocshArgBuf *args)
{
    print(kplugins::arrayShowCommand(args[0].sval));
}

const iocshArg detectorShowArg0 = {"port", iocshArgString};
const iocshArg *const detectorShowArgs[] = {&detectorShowArg0};
const iocshFuncDef detectorShowDef = {
    "detectorShow", 1, detectorShowArgs,
    "detectorShow PORT\n  Two lines on an areaDetector port: maker, model, serial number, firmware and\n"
    "  whether it is connected; the sensor's size and the images it is set to give.\n"};
void detectorShowCall(const iocshArgBuf *args)
{
    print(kplugins::detectorShowCommand(args[0].sval));
}

const iocshArg acquireWaitArg0 = {"port", iocshArgString};
// An omitted iocshArgDouble arrives as 0, which acquireWait takes as no limit, so leaving the
// timeout out and typing 0 mean the same.
const iocshArg acquireWaitArg1 = {"timeout in seconds (0: none)", iocshArgDouble};
const iocshArg *const acquireWaitArgs[] = {&acquireWaitArg0, &acquireWaitArg1};
const iocshFuncDef acquireWaitDef = {
    "acquireWait", 2, acquireWaitArgs,
    "acquireWait PORT [TIMEOUT]\n  Shows the progress of the running acquisition (images done of requested,\n"
    "  frame rate) and returns when it ends or after TIMEOUT seconds.\n"};
// Unlike the other commands this one returns no text: it writes while it runs, and the shell
// thread takes no further command until it returns. In a start-up script the lines after it wait
// for the acquisition to end or time out.
void acquireWaitCall(const iocshArgBuf *args)
{
    // Pushes out earlier buffered output before the progress lines begin.
    fflush(stdout);
    // epicsStdio.h redefines stdout as the calling thread's stream, so redirected iocsh output is
    // followed here. Redirected to a file, isatty gives 0 and plain lines are written instead of
    // one rewritten with escape sequences. The result code is dropped; the printed text tells the
    // outcome.
    kplugins::acquireWait(args[0].sval, args[1].dval, stdout, isatty(fileno(stdout)) != 0);
}

const iocshArg makeDirectoryArg0 = {"path", iocshArgString};
const iocshArg *const makeDirectoryArgs[] = {&makeDirectoryArg0};
const iocshFuncDef makeDirectoryDef = {
    "makeDirectory", 1, makeDirectoryArgs,
    "makeDirectory PATH\n  Creates the directory PATH and any missing parents.\n"};
void makeDirectoryCall(const iocshArgBuf *args)
{
    print(kplugins::makeDirectoryCommand(args[0].sval));
}

const iocshArg liveViewArg0 = {"port", iocshArgString};
// A string for the same reason as the tiffSave queue size: omitted means 8620, while 0 asks for
// any free port, and a numeric argument would give 0 for both.
const iocshArg liveViewArg1 = {"HTTP port (default 8620; 0: any free port)", iocshArgString};
const iocshArg liveViewArg2 = {"address (default 127.0.0.1)", iocshArgString};
// An optional word rather than a flag, passed on as typed; because arguments are positional, the
// HTTP port and address have to be given before it.
const iocshArg liveViewArg3 = {"controls", iocshArgString};
const iocshArg *const liveViewArgs[] = {&liveViewArg0, &liveViewArg1, &liveViewArg2, &liveViewArg3};
const iocshFuncDef liveViewDef = {
    "liveView", 4, liveViewArgs,
    "liveView PORT [HTTP_PORT] [ADDRESS] [controls]\n"
    "  Serves PORT's images to a web browser at http://ADDRESS:HTTP_PORT/ (default\n"
    "  http://127.0.0.1:8620/), with /snapshot.jpg, /snapshot.tiff, /stream.mjpg and /status.json.\n"
    "  Read-only unless \"controls\" is given: then the page can start and stop acquisition and\n"
    "  set exposure and period, from this machine only unless ADDRESS is not a loopback address.\n"
    "  Never holds the driver up: frames it has no time for are skipped and counted.\n"};
void liveViewCall(const iocshArgBuf *args)
{
    print(kplugins::liveViewCommand(args[0].sval, args[1].sval, args[2].sval, args[3].sval));
}

const iocshArg liveViewStopArg0 = {"port (default: all)", iocshArgString};
const iocshArg *const liveViewStopArgs[] = {&liveViewStopArg0};
const iocshFuncDef liveViewStopDef = {"liveViewStop", 1, liveViewStopArgs,
                                      "liveViewStop [PORT]\n  Stops PORT's live view (every view when PORT is "
                                      "omitted) and shows its counts.\n"};
// With no port the null stops every view, so a forgotten argument has the widest effect.
void liveViewStopCall(const iocshArgBuf *args)
{
    print(kplugins::liveViewStopCommand(args[0].sval));
}

// Each definition is paired with its handler here by hand. The handlers index args without
// checking, so a handler must go with the definition whose argument count and types it reads.
void korvanePluginsRegister(void)
{
    iocshRegister(&tiffSaveDef, tiffSaveCall);
    iocshRegister(&tiffSaveStatusDef, tiffSaveStatusCall);
    iocshRegister(&arrayShowDef, arrayShowCall);
    iocshRegister(&detectorShowDef, detectorShowCall);
    iocshRegister(&acquireWaitDef, acquireWaitCall);
    iocshRegister(&makeDirectoryDef, makeDirectoryCall);
    iocshRegister(&liveViewDef, liveViewCall);
    iocshRegister(&liveViewStopDef, liveViewStopCall);
}

} // namespace

// Exports the function under this name for the IOC's registration code; a registrar entry in a dbd
// file has to use exactly the same name for the commands to appear.
epicsExportRegistrar(korvanePluginsRegister);
