/* PvAPI: C interface to Korvane GigE Vision cameras.
 *
 * This is the project's own implementation of the camera SDK interface the
 * driver is written against. Numbers the driver depends on are fixed here;
 * everything else (struct padding, the values of statuses the driver never
 * names) is this library's own choice.
 */
#ifndef PVAPI_H
#define PVAPI_H

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned long tPvUint32; /* only the low 32 bits are carried */
typedef float tPvFloat32;
typedef void *tPvHandle;

typedef enum {
    ePvErrSuccess = 0,
    ePvErrInternalFault = 2,
    ePvErrBadHandle = 3,
    ePvErrBadParameter = 4,
    ePvErrBadSequence = 5,
    ePvErrNotFound = 6,
    ePvErrUnplugged = 8,
    ePvErrResources = 10,
    ePvErrBufferTooSmall = 13,
    ePvErrCancelled = 14,
    ePvErrDataMissing = 16,
    /* this library's own */
    ePvErrWrongType = 20,   /* attribute is of another kind */
    ePvErrOutOfRange = 21,  /* value or symbol refused by the camera */
    ePvErrAccessDenied = 22, /* another host holds control access */
    ePvErr_Max32 = 0x7fffffff
} tPvErr;

typedef enum {
    ePvAccessMonitor = 2,
    ePvAccessMaster = 4,
    ePvAccess_Max32 = 0x7fffffff
} tPvAccessFlags;

typedef enum {
    ePvInterfaceEthernet = 2,
    ePvInterface_Max32 = 0x7fffffff
} tPvInterface;

typedef enum {
    ePvLinkAdd = 1,
    ePvLinkRemove = 2,
    ePvLink_Max32 = 0x7fffffff
} tPvLinkEvent;

typedef enum {
    ePvFmtMono8 = 0,
    ePvFmtMono16 = 1,
    ePvFmtBayer8 = 2,
    ePvFmtBayer16 = 3,
    ePvFmtRgb24 = 4,
    ePvFmtRgb48 = 5,
    ePvFmtBgr24 = 9,
    ePvFmt_Max32 = 0x7fffffff
} tPvImageFormat;

typedef enum {
    ePvBayerRGGB = 0,
    ePvBayerGBRG = 1,
    ePvBayerGRBG = 2,
    ePvBayerBGGR = 3,
    ePvBayer_Max32 = 0x7fffffff
} tPvBayerPattern;

/* Camera record. Exactly 200 bytes on LP64 targets. */
typedef struct {
    unsigned long StructVer;
    unsigned long UniqueId;
    char CameraName[32];
    char ModelName[32];
    char SerialNumber[32];
    char FirmwareVersion[32];
    unsigned long PermittedAccess; /* tPvAccessFlags bits this host may take */
    unsigned long InterfaceId;
    tPvInterface InterfaceType;
    char _reserved[36];
} tPvCameraInfoEx;

typedef struct {
    unsigned long CurrentIpAddress; /* IPv4, network byte order */
    unsigned long CurrentIpSubnet;  /* network byte order */
    unsigned long CurrentIpGateway; /* network byte order */
    unsigned long _reserved[8];
} tPvIpSettings;

typedef struct {
    /* set by the caller */
    void *ImageBuffer;
    unsigned long ImageBufferSize;
    void *AncillaryBuffer;
    unsigned long AncillaryBufferSize;
    void *Context[4];

    /* filled when the frame is handed back */
    tPvErr Status;
    unsigned long ImageSize;
    unsigned long AncillarySize;
    tPvUint32 Width;
    tPvUint32 Height;
    tPvUint32 RegionX;
    tPvUint32 RegionY;
    tPvImageFormat Format;
    tPvUint32 BitDepth;
    tPvBayerPattern BayerPattern;
    tPvUint32 FrameCount;
    tPvUint32 TimestampLo;
    tPvUint32 TimestampHi;

    unsigned long _reserved[32];
} tPvFrame;

typedef void (*tPvFrameCallback)(tPvFrame *Frame);
typedef void (*tPvLinkCallback)(void *Context, tPvInterface Interface,
                                tPvLinkEvent Event, unsigned long UniqueId);

/* Start-up and shut-down. A second PvInitialize without PvUnInitialize
 * returns ePvErrInternalFault, also after a failed first call. */
tPvErr PvInitialize(void);
void PvUnInitialize(void);
void PvVersion(unsigned long *pMajor, unsigned long *pMinor);

/* Link events run on one worker thread, one at a time, with the callback
 * table locked: unregistering waits for a running callback. */
tPvErr PvLinkCallbackRegister(tPvLinkCallback Callback, tPvLinkEvent Event,
                              void *Context);
tPvErr PvLinkCallbackUnRegister(tPvLinkCallback Callback, tPvLinkEvent Event);

/* Discovery. */
unsigned long PvCameraListEx(tPvCameraInfoEx *pList, unsigned long ListLength,
                             unsigned long *pConnectedNum,
                             unsigned long SizeofStruct);
tPvErr PvCameraInfoEx(unsigned long UniqueId, tPvCameraInfoEx *pInfo,
                      unsigned long SizeofStruct);
tPvErr PvCameraInfoByAddrEx(unsigned long IpAddr, tPvCameraInfoEx *pInfo,
                            tPvIpSettings *pIpSettings,
                            unsigned long SizeofStruct);
tPvErr PvCameraIpSettingsGet(unsigned long UniqueId, tPvIpSettings *pSettings);

/* Control channel. */
tPvErr PvCameraOpen(unsigned long UniqueId, tPvAccessFlags AccessFlag,
                    tPvHandle *pCamera);
tPvErr PvCameraOpenByAddr(unsigned long IpAddr, tPvAccessFlags AccessFlag,
                          tPvHandle *pCamera);
/* Waits until the camera's frame-delivery thread is idle. */
tPvErr PvCameraClose(tPvHandle Camera);

/* Streaming. One frame-delivery thread per open camera; frames come back in
 * completion order, without the queue lock held. */
tPvErr PvCaptureAdjustPacketSize(tPvHandle Camera,
                                 unsigned long MaximumPacketSize);
tPvErr PvCaptureStart(tPvHandle Camera);
tPvErr PvCaptureEnd(tPvHandle Camera);
tPvErr PvCaptureQueueFrame(tPvHandle Camera, tPvFrame *pFrame,
                           tPvFrameCallback Callback);
/* Hands every queued frame back with ePvErrCancelled; returns only once the
 * delivery thread is idle. */
tPvErr PvCaptureQueueClear(tPvHandle Camera);

/* Attributes and commands, by name. Enumeration and string reads copy at
 * most BufferSize - 1 characters, always terminate, and report the full
 * length in *pSize (when not null). */
tPvErr PvAttrUint32Get(tPvHandle Camera, const char *Name, tPvUint32 *pValue);
tPvErr PvAttrUint32Set(tPvHandle Camera, const char *Name, tPvUint32 Value);
tPvErr PvAttrFloat32Get(tPvHandle Camera, const char *Name,
                        tPvFloat32 *pValue);
tPvErr PvAttrFloat32Set(tPvHandle Camera, const char *Name, tPvFloat32 Value);
tPvErr PvAttrEnumGet(tPvHandle Camera, const char *Name, char *pBuffer,
                     unsigned long BufferSize, unsigned long *pSize);
tPvErr PvAttrEnumSet(tPvHandle Camera, const char *Name, const char *Value);
tPvErr PvAttrStringGet(tPvHandle Camera, const char *Name, char *pBuffer,
                       unsigned long BufferSize, unsigned long *pSize);
tPvErr PvCommandRun(tPvHandle Camera, const char *Name);

/* Bilinear demosaicing of a Bayer8 or Bayer16 frame into three colour
 * planes. Pixel (x, y) of a colour goes to its start +
 * y * (Width * (PixelPadding + 1) + LinePadding) + x * (PixelPadding + 1)
 * elements; the gaps are never written. */
tPvErr PvUtilityColorInterpolate(const tPvFrame *pFrame, void *BufferRed,
                                 void *BufferGreen, void *BufferBlue,
                                 unsigned long PixelPadding,
                                 unsigned long LinePadding);

#ifdef __cplusplus
}
#endif

#endif /* PVAPI_H */
