// Camera attributes and commands by name.
#include "PvApi.h"
#include "faultSeam.h"
#include "pvapiLibrary.h"

#include <string>

using pvapi::Library;
using pvapi::Session;
using pvapi::injectedFailure;

namespace {

// The session, once the handle and the name are good and no failure is
// injected for this call.
tPvErr prepare(tPvHandle camera, const char *function, const char *name, std::shared_ptr<Session> *s)
{
    if (tPvErr e = Library::instance().lookup(camera, s))
        return e;
    if (!name)
        return ePvErrBadParameter;
    return injectedFailure((*s)->uniqueId, function, name);
}

tPvErr textGet(tPvHandle camera, const char *function, const char *name, char *buffer, unsigned long size,
               unsigned long *pSize, bool isEnum)
{
    std::shared_ptr<Session> s;
    if (tPvErr e = prepare(camera, function, name, &s))
        return e;
    if (!buffer || size == 0)
        return ePvErrBadParameter;
    std::string text;
    tPvErr e = isEnum ? s->device->getEnum(name, &text) : s->device->getString(name, &text);
    if (e != ePvErrSuccess)
        return e; // the buffer is not touched
    // Truncated to fit; *pSize has the full length.
    pvapi::copyText(buffer, size, text);
    if (pSize)
        *pSize = text.size();
    return ePvErrSuccess;
}

} // namespace

extern "C" {

tPvErr PvAttrUint32Get(tPvHandle Camera, const char *Name, tPvUint32 *pValue)
{
    std::shared_ptr<Session> s;
    if (tPvErr e = prepare(Camera, "PvAttrUint32Get", Name, &s))
        return e;
    if (!pValue)
        return ePvErrBadParameter;
    return s->device->getUint32(Name, pValue);
}

tPvErr PvAttrUint32Set(tPvHandle Camera, const char *Name, tPvUint32 Value)
{
    std::shared_ptr<Session> s;
    if (tPvErr e = prepare(Camera, "PvAttrUint32Set", Name, &s))
        return e;
    return s->device->setUint32(Name, Value & 0xffffffffUL);
}

tPvErr PvAttrFloat32Get(tPvHandle Camera, const char *Name, tPvFloat32 *pValue)
{
    std::shared_ptr<Session> s;
    if (tPvErr e = prepare(Camera, "PvAttrFloat32Get", Name, &s))
        return e;
    if (!pValue)
        return ePvErrBadParameter;
    return s->device->getFloat32(Name, pValue);
}

tPvErr PvAttrFloat32Set(tPvHandle Camera, const char *Name, tPvFloat32 Value)
{
    std::shared_ptr<Session> s;
    if (tPvErr e = prepare(Camera, "PvAttrFloat32Set", Name, &s))
        return e;
    return s->device->setFloat32(Name, Value);
}

tPvErr PvAttrEnumGet(tPvHandle Camera, const char *Name, char *pBuffer, unsigned long BufferSize,
                     unsigned long *pSize)
{
    return textGet(Camera, "PvAttrEnumGet", Name, pBuffer, BufferSize, pSize, true);
}

tPvErr PvAttrEnumSet(tPvHandle Camera, const char *Name, const char *Value)
{
    std::shared_ptr<Session> s;
    if (tPvErr e = prepare(Camera, "PvAttrEnumSet", Name, &s))
        return e;
    if (!Value)
        return ePvErrBadParameter;
    return s->device->setEnum(Name, Value);
}

tPvErr PvAttrStringGet(tPvHandle Camera, const char *Name, char *pBuffer, unsigned long BufferSize,
                       unsigned long *pSize)
{
    return textGet(Camera, "PvAttrStringGet", Name, pBuffer, BufferSize, pSize, false);
}

tPvErr PvCommandRun(tPvHandle Camera, const char *Name)
{
    std::shared_ptr<Session> s;
    if (tPvErr e = prepare(Camera, "PvCommandRun", Name, &s))
        return e;
    return s->device->runCommand(Name);
}

} // extern "C"
