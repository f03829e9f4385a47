// asynTrace: per-port trace masks and the serialised trace output.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctype.h>
#include <mutex>
#include <string>

#include "asynDriver.h"
#include "epicsThread.h"
#include "epicsTime.h"
#include "portImpl.h"

namespace {

// One lock for all trace output, so that lines of different threads never interleave. A leaf.
std::mutex &outputMutex()
{
    // The mutex is allocated once and never freed, so code that traces while static objects are
    // being destroyed at exit still finds it. Being a function-local static, it is also ready for
    // callers that run before this file's other statics are set up.
    static std::mutex *m = new std::mutex;
    return *m;
}

// A null user, or one with no port attached, falls back to the default trace record. A setter
// called with a null user therefore changes that record and leaves the ports' own records alone.
asynPortRecord *recordOf(asynUser *pasynUser)
{
    if (pasynUser && pasynUser->portRecord)
        return pasynUser->portRecord;
    return khost::defaultTraceRecord();
}

// Caller holds outputMutex.
FILE *fileOf(asynPortRecord *rec)
{
    return rec->traceFile ? rec->traceFile : stdout;
}

// The mask is only stored and handed back. The print functions below neither read it nor use their
// unnamed int argument, so deciding whether a message is wanted belongs to their caller.
asynStatus setTraceMask(asynUser *pasynUser, int mask)
{
    recordOf(pasynUser)->traceMask = mask;
    return asynSuccess;
}

int getTraceMask(asynUser *pasynUser)
{
    return recordOf(pasynUser)->traceMask;
}

asynStatus setTraceIOMask(asynUser *pasynUser, int mask)
{
    recordOf(pasynUser)->traceIOMask = mask;
    return asynSuccess;
}

int getTraceIOMask(asynUser *pasynUser)
{
    return recordOf(pasynUser)->traceIOMask;
}

asynStatus setTraceInfoMask(asynUser *pasynUser, int mask)
{
    recordOf(pasynUser)->traceInfoMask = mask;
    return asynSuccess;
}

int getTraceInfoMask(asynUser *pasynUser)
{
    return recordOf(pasynUser)->traceInfoMask;
}

asynStatus setTraceFile(asynUser *pasynUser, FILE *fp)
{
    // emit holds this lock from picking the file to flushing it. Once this setter returns, no emit
    // for this record is still writing to the previous file. A null fp sends the output back to
    // stdout.
    std::lock_guard<std::mutex> guard(outputMutex());
    recordOf(pasynUser)->traceFile = fp;
    return asynSuccess;
}

FILE *getTraceFile(asynUser *pasynUser)
{
    std::lock_guard<std::mutex> guard(outputMutex());
    // Yields stdout rather than null when no file has been set.
    return fileOf(recordOf(pasynUser));
}

asynStatus setTraceIOTruncateSize(asynUser *pasynUser, size_t size)
{
    // Limits the input bytes that ioText takes, not the length of the text it makes. With a size
    // of 2, the hex form of "abc" is "61 62".
    recordOf(pasynUser)->truncateSize = size;
    return asynSuccess;
}

size_t getTraceIOTruncateSize(asynUser *pasynUser)
{
    return recordOf(pasynUser)->truncateSize;
}

// What the trace-info mask asks for, in this order: "YYYY/MM/DD HH:MM:SS.mmm [PORT,ADDR]
// [FILE:LINE] [THREAD] ". By default the time alone.
std::string prefix(asynPortRecord *rec, asynUser *pasynUser, const char *file, int line)
{
    // Read once, so that a change of mask by another thread cannot alter the choice of parts
    // halfway through a prefix.
    int info = rec->traceInfoMask;
    std::string p;
    if (info & ASYN_TRACEINFO_TIME) {
        epicsTimeStamp now;
        // Starts empty so that a failing clock adds just the separating space and not an
        // uninitialised buffer.
        char when[64] = "";
        if (epicsTimeGetCurrent(&now) == 0)
            epicsTimeToStrftime(when, sizeof when, "%Y/%m/%d %H:%M:%S.%03f", &now);
        p += when;
        p += ' ';
    }
    // A record without a name gets no port part. With no user the address is shown as -1, as in
    // "[L0,-1] ".
    if ((info & ASYN_TRACEINFO_PORT) && !rec->name.empty()) {
        p += '[' + rec->name + ',' + std::to_string(pasynUser ? pasynUser->addr : -1) + "] ";
    }
    // print and printIO pass a null file, so their lines lack this part even when its bit is set.
    if ((info & ASYN_TRACEINFO_SOURCE) && file) {
        p += '[' + std::string(file) + ':' + std::to_string(line) + "] ";
    }
    if (info & ASYN_TRACEINFO_THREAD) {
        const char *name = epicsThreadGetNameSelf();
        p += '[' + std::string(name && *name ? name : "unknown") + "] ";
    }
    return p;
}

std::string vformat(const char *format, va_list args)
{
    // vsnprintf uses up the va_list it is given. The measuring pass works on a copy so that args
    // is still unread for the second pass.
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    // n excludes the terminator, so 511 characters fit in the 512-byte buffer. A result of 512
    // would have been cut and goes to the second pass.
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, n);
    // One byte more than n, because vsnprintf also writes a terminator. The resize below then
    // drops it from the string's length.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&big[0], big.size(), format, args);
    big.resize(n);
    return big;
}

void appendEscaped(std::string &out, const char *buffer, size_t len)
{
    char tmp[8];
    for (size_t i = 0; i < len; ++i) {
        // Unsigned, because isprint is undefined for negative values other than EOF, and because a
        // sign-extended byte would not print as three octal digits. Byte 0xff gives \377.
        unsigned char c = static_cast<unsigned char>(buffer[i]);
        switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        default:
            if (isprint(c)) {
                out += static_cast<char>(c);
            } else {
                // Three digits at all times, so that a digit following in the data cannot be read
                // as part of the escape. Byte 27 followed by '1' gives \0331.
                snprintf(tmp, sizeof tmp, "\\%03o", c);
                out += tmp;
            }
        }
    }
}

// The buffer as the trace-I/O mask asks, one line per form.
std::string ioText(asynPortRecord *rec, const char *buffer, size_t len)
{
    std::string out;
    if (!buffer)
        return out;
    // The forms are independent bits and can be combined, coming out in the order ASCII, escaped,
    // hex. With a length of 0, each selected form still adds its newline.
    int mask = rec->traceIOMask;
    size_t n = len < rec->truncateSize.load() ? len : rec->truncateSize.load();
    if (mask & ASYN_TRACEIO_ASCII) {
        // Stops at an embedded null, as %s would.
        out.append(buffer, strnlen(buffer, n));
        out += '\n';
    }
    if (mask & ASYN_TRACEIO_ESCAPE) {
        appendEscaped(out, buffer, n);
        out += '\n';
    }
    if (mask & ASYN_TRACEIO_HEX) {
        char tmp[4];
        for (size_t i = 0; i < n; ++i) {
            snprintf(tmp, sizeof tmp, "%02x", static_cast<unsigned char>(buffer[i]));
            // The separator goes before each byte but the first, so 0x0d 0x0a gives "0d 0a" with
            // no space at either end.
            if (i)
                out += ' ';
            out += tmp;
        }
        out += '\n';
    }
    return out;
}

// Writes the finished text in one piece and returns the bytes written, prefix included. Callers do
// all formatting beforehand, so the lock covers just the file work. The flush makes each message
// visible in the file at once.
int emit(asynPortRecord *rec, const std::string &text)
{
    std::lock_guard<std::mutex> guard(outputMutex());
    FILE *fp = fileOf(rec);
    size_t n = fwrite(text.data(), 1, text.size(), fp);
    fflush(fp);
    return static_cast<int>(n);
}

int vprintSource(asynUser *pasynUser, const char *file, int line, const char *format, va_list args)
{
    // Looked up once, so that the prefix settings and the output file come from the same record.
    asynPortRecord *rec = recordOf(pasynUser);
    return emit(rec, prefix(rec, pasynUser, file, line) + vformat(format, args));
}

int print(asynUser *pasynUser, int, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vprintSource(pasynUser, nullptr, 0, format, args);
    va_end(args);
    return n;
}

int printSource(asynUser *pasynUser, int, const char *file, int line, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vprintSource(pasynUser, file, line, format, args);
    va_end(args);
    return n;
}

// Joins prefix, message and data into one string for a single emit, so that another thread's line
// cannot land between a message and its data.
int vprintIOSource(asynUser *pasynUser, const char *buffer, size_t len, const char *file, int line,
                   const char *format, va_list args)
{
    asynPortRecord *rec = recordOf(pasynUser);
    std::string text = prefix(rec, pasynUser, file, line) + vformat(format, args);
    std::string io = ioText(rec, buffer, len);
    if (!io.empty() && text.back() != '\n')
        text += '\n';
    text += io;
    return emit(rec, text);
}

int printIO(asynUser *pasynUser, int, const char *buffer, size_t len, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vprintIOSource(pasynUser, buffer, len, nullptr, 0, format, args);
    va_end(args);
    return n;
}

int printIOSource(asynUser *pasynUser, int, const char *buffer, size_t len, const char *file, int line,
                  const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vprintIOSource(pasynUser, buffer, len, file, line, format, args);
    va_end(args);
    return n;
}

// The initialisers are positional and must follow the member order of asynTrace. The mask setters
// share one signature, so swapping two of them would still compile. The truncate-size pair fills
// two pairs of slots, which therefore act on the same value.
asynTrace trace = {
    setTraceMask,           getTraceMask,          setTraceIOMask,         getTraceIOMask,
    setTraceInfoMask,       getTraceInfoMask,
    setTraceFile,           getTraceFile,          setTraceIOTruncateSize, getTraceIOTruncateSize,
    setTraceIOTruncateSize, getTraceIOTruncateSize, print,                 printSource,
    printIO,                printIOSource,
};

} // namespace

extern "C" {
asynTrace *pasynTrace = &trace;
}
