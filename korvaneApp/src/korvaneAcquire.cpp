/* Start and stop of an acquisition, reached from writeInt32 on ADAcquire
 * with the driver lock held. The frame callback ends counted acquisitions
 * by itself when framesRemaining reaches 0. */
#include "korvane.h"

asynStatus korvane::startAcquisition()
{
    epicsInt32 imageMode = 0;
    epicsInt32 numImages = 0;
    int status = getIntegerParam(ADImageMode, &imageMode);
    status |= getIntegerParam(ADNumImages, &numImages);

    /* Starting again while acquiring restarts the count; the camera keeps
     * the mode and frame count that the last writes left there. */
    switch (imageMode) {
    case ADImageSingle: framesRemaining = 1; break;
    case ADImageMultiple: framesRemaining = numImages; break;
    case ADImageContinuous: framesRemaining = -1; break;
    default: break;
    }
    setIntegerParam(ADNumImagesCounter, 0);
    setIntegerParam(ADStatus, ADStatusAcquire);
    status |= PvCommandRun(PvHandle, "AcquisitionStart");
    return static_cast<asynStatus>(status);
}

asynStatus korvane::stopAcquisition()
{
    setIntegerParam(ADStatus, ADStatusIdle);
    return static_cast<asynStatus>(PvCommandRun(PvHandle, "AcquisitionAbort"));
}
