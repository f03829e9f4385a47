// Camera attributes and commands by name.
#include "PvApi.h"
#include "faultSeam.h"
#include "pvapiLibrary.h"

#include <string>

using pvapi::Library;
using pvapi::Session;
using pvapi::injectedFailure;

namespace {

// call(the session's device) once the handle and the name are good and no
// failure is injected for this call; otherwise why not.
template <typename Call>
tPvErr onDevice(tPvHandle camera, const char *function, const char *name, Call call)
{
    // This shared pointer keeps the session and its device alive for the whole call, even if
    // another thread closes the handle meanwhile.
    std::shared_ptr<Session> s;
    if (tPvErr e = Library::instance().lookup(camera, &s))
        return e;
    // The name is checked after the handle, so a bad handle is reported first even when the name
    // is null too.
    if (!name)
        return ePvErrBadParameter;
    // The failure is looked up by camera, function and attribute name, and returning here leaves
    // the device untouched.
    if (tPvErr e = injectedFailure(s->uniqueId, function, name))
        return e;
    return call(*s->device);
}

tPvErr textGet(tPvHandle camera, const char *function, const char *name, char *buffer, unsigned long size,
               unsigned long *pSize, bool isEnum)
{
    return onDevice(camera, function, name, [&](pvapi::CameraDevice &device) {
        // A size of 0 must be refused here, because copyText computes size - 1 and the unsigned
        // result would wrap to a huge length.
        if (!buffer || size == 0)
            return ePvErrBadParameter;
        std::string text;
        tPvErr e = isEnum ? device.getEnum(name, &text) : device.getString(name, &text);
        if (e != ePvErrSuccess)
            return e; // the buffer is not touched
        // Truncated to fit; *pSize has the full length.
        pvapi::copyText(buffer, size, text);
        // The length excludes the terminator. A 10-character value read into a 4-byte buffer gives
        // 3 characters plus the terminator and sets *pSize to 10, so a caller sees truncation when
        // *pSize >= BufferSize.
        if (pSize)
            *pSize = text.size();
        return ePvErrSuccess;
    });
}

} // namespace

extern "C" {

tPvErr PvAttrUint32Get(tPvHandle Camera, const char *Name, tPvUint32 *pValue)
{
    return onDevice(Camera, "PvAttrUint32Get", Name, [&](pvapi::CameraDevice &device) {
        // A null pValue is refused only after the handle, the name and an injected failure have
        // been dealt with, so those errors win.
        return pValue ? device.getUint32(Name, pValue) : ePvErrBadParameter;
    });
}

tPvErr PvAttrUint32Set(tPvHandle Camera, const char *Name, tPvUint32 Value)
{
    // The mask keeps the low 32 bits in case the type is wider: 0x100000005 would reach the device
    // as 5.
    return onDevice(Camera, "PvAttrUint32Set", Name,
                    [&](pvapi::CameraDevice &device) { return device.setUint32(Name, Value & 0xffffffffUL); });
}

tPvErr PvAttrFloat32Get(tPvHandle Camera, const char *Name, tPvFloat32 *pValue)
{
    return onDevice(Camera, "PvAttrFloat32Get", Name, [&](pvapi::CameraDevice &device) {
        return pValue ? device.getFloat32(Name, pValue) : ePvErrBadParameter;
    });
}

tPvErr PvAttrFloat32Set(tPvHandle Camera, const char *Name, tPvFloat32 Value)
{
    return onDevice(Camera, "PvAttrFloat32Set", Name,
                    [&](pvapi::CameraDevice &device) { return device.setFloat32(Name, Value); });
}

tPvErr PvAttrEnumGet(tPvHandle Camera, const char *Name, char *pBuffer, unsigned long BufferSize,
                     unsigned long *pSize)
{
    return textGet(Camera, "PvAttrEnumGet", Name, pBuffer, BufferSize, pSize, true);
}

tPvErr PvAttrEnumSet(tPvHandle Camera, const char *Name, const char *Value)
{
    return onDevice(Camera, "PvAttrEnumSet", Name, [&](pvapi::CameraDevice &device) {
        // Null is refused before the device sees it; whether the text names a valid entry is left
        // to setEnum.
        return Value ? device.setEnum(Name, Value) : ePvErrBadParameter;
    });
}

tPvErr PvAttrStringGet(tPvHandle Camera, const char *Name, char *pBuffer, unsigned long BufferSize,
                       unsigned long *pSize)
{
    return textGet(Camera, "PvAttrStringGet", Name, pBuffer, BufferSize, pSize, false);
}

tPvErr PvCommandRun(tPvHandle Camera, const char *Name)
{
    return onDevice(Camera, "PvCommandRun", Name, [&](pvapi::CameraDevice &device) { return device.runCommand(Name); });
}

} // extern "C"
