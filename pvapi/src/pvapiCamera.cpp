// Start-up, link callbacks, discovery and the control channel.
#include "PvApi.h"
#include "faultSeam.h"
#include "pvapiLibrary.h"

#include <cstring>

using pvapi::CameraRecord;
using pvapi::Library;
using pvapi::Session;
using pvapi::activeBackend;
using pvapi::injectedFailure;
using pvapi::copyText;

// Callers pass their own SizeofStruct, which the functions below compare with this size. A changed
// layout would make them refuse callers built with the old one, so it stops the build instead.
static_assert(sizeof(tPvCameraInfoEx) == 200, "the camera record is 200 bytes");

namespace {

void fillInfo(const CameraRecord &r, tPvCameraInfoEx *info)
{
    // Clearing the whole record first means that fields not set below, and the bytes after each
    // string's terminator, read as zero rather than as the caller's old memory.
    std::memset(info, 0, sizeof *info);
    info->StructVer = 1;
    info->UniqueId = r.uniqueId;
    // sizeof is taken of the array member itself, so a name longer than the field is cut to fit
    // and still terminated.
    copyText(info->CameraName, sizeof info->CameraName, r.cameraName);
    copyText(info->ModelName, sizeof info->ModelName, r.modelName);
    copyText(info->SerialNumber, sizeof info->SerialNumber, r.serialNumber);
    copyText(info->FirmwareVersion, sizeof info->FirmwareVersion, r.firmwareVersion);
    info->PermittedAccess = r.permittedAccess;
    info->InterfaceId = 0;
    info->InterfaceType = ePvInterfaceEthernet;
}

void fillIp(const CameraRecord &r, tPvIpSettings *ip)
{
    // The settings not copied from the record stay zero.
    std::memset(ip, 0, sizeof *ip);
    ip->CurrentIpAddress = r.ipAddress;
    ip->CurrentIpSubnet = r.ipSubnet;
    ip->CurrentIpGateway = r.ipGateway;
}

bool validAccess(tPvAccessFlags access) { return access == ePvAccessMaster || access == ePvAccessMonitor; }

// Common end of both open calls: it takes over the device, wraps it in a session and hands out the
// handle. On a failed open *pCamera is left as it was.
tPvErr openWith(tPvErr opened, std::unique_ptr<pvapi::CameraDevice> device, tPvHandle *pCamera)
{
    if (opened != ePvErrSuccess)
        return opened;
    auto session = std::make_shared<Session>();
    // The id must be read before the device is moved into the session, since the local pointer is
    // null afterwards.
    session->uniqueId = device->uniqueId();
    session->device = std::move(device);
    *pCamera = Library::instance().addSession(std::move(session));
    return ePvErrSuccess;
}

} // namespace

extern "C" {

tPvErr PvInitialize(void) { return Library::instance().initialize(); }

void PvUnInitialize(void) { Library::instance().uninitialize(); }

void PvVersion(unsigned long *pMajor, unsigned long *pMinor)
{
    // Either pointer may be null when the caller wants just one of the numbers.
    if (pMajor)
        *pMajor = 1;
    if (pMinor)
        *pMinor = 26;
}

tPvErr PvLinkCallbackRegister(tPvLinkCallback Callback, tPvLinkEvent Event, void *Context)
{
    // The running state is checked before the arguments, so a call made before PvInitialize gets
    // ePvErrBadSequence even if its arguments are bad too.
    if (!Library::instance().running())
        return ePvErrBadSequence;
    if (!Callback || (Event != ePvLinkAdd && Event != ePvLinkRemove))
        return ePvErrBadParameter;
    return Library::instance().links().add(Callback, Event, Context);
}

tPvErr PvLinkCallbackUnRegister(tPvLinkCallback Callback, tPvLinkEvent Event)
{
    if (!Library::instance().running())
        return ePvErrBadSequence;
    return Library::instance().links().remove(Callback, Event);
}

unsigned long PvCameraListEx(tPvCameraInfoEx *pList, unsigned long ListLength, unsigned long *pConnectedNum,
                             unsigned long SizeofStruct)
{
    // The count is cleared before the checks, so a refused call leaves 0 here and not an old
    // value. The return value alone does not tell a refusal from an empty list.
    if (pConnectedNum)
        *pConnectedNum = 0;
    if (!Library::instance().running() || SizeofStruct != sizeof(tPvCameraInfoEx))
        return 0;
    // The filled records and the count both come from this one list, so they agree even if a
    // camera appears or goes away during the call.
    std::vector<CameraRecord> cameras = activeBackend().list();
    unsigned long filled = 0;
    // With 3 cameras and a ListLength of 2, two records are filled, 2 is returned and
    // *pConnectedNum is 3. With a null pList nothing is filled, and the call just counts.
    if (pList)
        for (; filled < ListLength && filled < cameras.size(); filled++)
            fillInfo(cameras[filled], &pList[filled]);
    if (pConnectedNum)
        *pConnectedNum = cameras.size();
    return filled;
}

tPvErr PvCameraInfoEx(unsigned long UniqueId, tPvCameraInfoEx *pInfo, unsigned long SizeofStruct)
{
    if (!Library::instance().running())
        return ePvErrBadSequence;
    if (!pInfo || SizeofStruct != sizeof(tPvCameraInfoEx))
        return ePvErrBadParameter;
    if (tPvErr e = injectedFailure(UniqueId, "PvCameraInfoEx", nullptr))
        return e;
    CameraRecord r;
    if (tPvErr e = activeBackend().info(UniqueId, &r, true))
        return e;
    // The caller's record is written only here, after the last check, so a failed call leaves it
    // unchanged.
    fillInfo(r, pInfo);
    return ePvErrSuccess;
}

tPvErr PvCameraInfoByAddrEx(unsigned long IpAddr, tPvCameraInfoEx *pInfo, tPvIpSettings *pIpSettings,
                            unsigned long SizeofStruct)
{
    if (!Library::instance().running())
        return ePvErrBadSequence;
    if (!pInfo || SizeofStruct != sizeof(tPvCameraInfoEx))
        return ePvErrBadParameter;
    CameraRecord r;
    // Injected failures are looked up by unique id, so the address has to be resolved first. An
    // address the backend cannot resolve returns the backend's error before any injected one is
    // considered.
    if (tPvErr e = activeBackend().infoByAddress(IpAddr, &r, true))
        return e;
    if (tPvErr e = injectedFailure(r.uniqueId, "PvCameraInfoByAddrEx", nullptr))
        return e;
    fillInfo(r, pInfo);
    // The IP settings are optional here, unlike in PvCameraIpSettingsGet, where they are the only
    // output.
    if (pIpSettings)
        fillIp(r, pIpSettings);
    return ePvErrSuccess;
}

tPvErr PvCameraIpSettingsGet(unsigned long UniqueId, tPvIpSettings *pSettings)
{
    if (!Library::instance().running())
        return ePvErrBadSequence;
    if (!pSettings)
        return ePvErrBadParameter;
    if (tPvErr e = injectedFailure(UniqueId, "PvCameraIpSettingsGet", nullptr))
        return e;
    CameraRecord r;
    if (tPvErr e = activeBackend().info(UniqueId, &r, false))
        return e;
    fillIp(r, pSettings);
    return ePvErrSuccess;
}

tPvErr PvCameraOpen(unsigned long UniqueId, tPvAccessFlags AccessFlag, tPvHandle *pCamera)
{
    if (!Library::instance().running())
        return ePvErrBadSequence;
    // The access must equal one of the two modes that validAccess accepts; other values are
    // refused before the backend is asked.
    if (!pCamera || !validAccess(AccessFlag))
        return ePvErrBadParameter;
    if (tPvErr e = injectedFailure(UniqueId, "PvCameraOpen", nullptr))
        return e;
    std::unique_ptr<pvapi::CameraDevice> device;
    tPvErr e = activeBackend().open(UniqueId, AccessFlag, &device);
    return openWith(e, std::move(device), pCamera);
}

tPvErr PvCameraOpenByAddr(unsigned long IpAddr, tPvAccessFlags AccessFlag, tPvHandle *pCamera)
{
    if (!Library::instance().running())
        return ePvErrBadSequence;
    if (!pCamera || !validAccess(AccessFlag))
        return ePvErrBadParameter;
    CameraRecord r;
    // This record serves only to find the unique id for the injected failure; the open below goes
    // by the address again.
    if (tPvErr e = activeBackend().infoByAddress(IpAddr, &r, false))
        return e;
    if (tPvErr e = injectedFailure(r.uniqueId, "PvCameraOpenByAddr", nullptr))
        return e;
    std::unique_ptr<pvapi::CameraDevice> device;
    tPvErr e = activeBackend().openByAddress(IpAddr, AccessFlag, &device);
    return openWith(e, std::move(device), pCamera);
}

tPvErr PvCameraClose(tPvHandle Camera)
{
    // This reference keeps the session alive after the handle is removed from the table, as it is
    // still needed for the steps below.
    std::shared_ptr<Session> session;
    if (tPvErr e = Library::instance().lookup(Camera, &session))
        return e;
    // Two threads may both pass the lookup, but the erase succeeds for just one of them, so the
    // device is closed once. Removing the handle first also stops new calls from finding the
    // session during the close.
    if (!Library::instance().removeSession(Camera))
        return ePvErrBadHandle; // closed meanwhile by another thread
    // An injected failure is reported after the close is done, so that a
    // caller that gives up its buffers on any result is safe.
    tPvErr injected = injectedFailure(session->uniqueId, "PvCameraClose", nullptr);
    // Returns once the delivery thread has handed back every frame.
    pvapi::endCapture(*session);
    // The device is closed last, when the stream has been detached and stopped.
    session->device->close();
    return injected;
}

} // extern "C"
