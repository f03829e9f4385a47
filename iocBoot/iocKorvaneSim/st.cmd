#- First run: a simulated Korvane colour camera takes 20 images, converted from its
#- Bayer mosaic to RGB and saved as TIFF files in out/images/.
#- Run from the top of the working tree:  build/bin/korvane-ioc iocBoot/iocKorvaneSim/st.cmd
#- (Comments are "#-", which the shell does not echo: the first run stays short.)
#- The camera: unique ID 5001 at 10.0.0.51, 640 x 480 colour sensor, showing a test scene.
simCameraAdd 5001 10.0.0.51 "model=KV-1380C name=demo serial=SIM5001 sensor=Bayer bits=8 width=640 height=480 pattern=scene"

#- Driver on port KV1 for camera 5001; no pool limits, default thread, and one frame
#- slot per image of the job, so that a busy machine costs time, never a frame.
korvaneConfig KV1 5001 0 0 0 0 20
#- What the driver found, in two lines (the full report: asynReport 1 KV1).
detectorShow KV1

#- Live view: the camera in a browser on this machine while the shell runs.
liveView KV1 $(KORVANE_VIEW_PORT=8620)

#- 20 images at 20 frames/s, each demosaiced into RGB (RGB1: colour first).
paramSet KV1 KV_BAYER_CONVERT 1
paramSet KV1 ACQ_TIME 0.01
paramSet KV1 ACQ_PERIOD 0.05
paramSet KV1 IMAGE_MODE 1
paramSet KV1 NIMAGES 20

#- Save every image as out/images/KV1_NNNNNN.tif, numbered on from any earlier run's.
makeDirectory out/images
tiffSave KV1 out/images

paramSet KV1 ACQUIRE 1
acquireWait KV1 60
#- Writes what is still queued, then shows how many files went where.
tiffSave KV1 off

#- What to look at next.
echo "Images: $(PWD=.)/out/images (RGB TIFF, 640 x 480); the last one: arrayShow KV1"
echo "Full report of camera and driver: asynReport 1 KV1 (at the korvane> prompt)"
