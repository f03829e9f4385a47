#!../../bin/linux-x86_64/korvaneIOC
# Example IOC for one Korvane camera. Run from this directory:
#   ../../bin/linux-x86_64/korvaneIOC st.cmd
# With CAMERA_ID unset it adds a simulated colour camera and uses that;
# CAMERA_ID=<unique ID, IP address or host name> in the environment selects a
# real camera.

< envPaths

dbLoadDatabase("$(TOP)/dbd/korvaneIOC.dbd")
korvaneIOC_registerRecordDeviceDriver(pdbbase)

# The camera. The simCamera* commands exist only after the line above, and
# only when the module was built with its own PvAPI.
simCameraDefault("CAMERA_ID", 5001, 127.0.0.51, "model=KV-1380C name=sim serial=SIM5001 sensor=Bayer bits=8 width=1360 height=1024 pattern=scene")

epicsEnvSet("PREFIX", "13KV1:")
epicsEnvSet("PORT",   "KV1")
# Queue size, image size and channel counts for the plug-ins.
epicsEnvSet("QSIZE",  "20")
epicsEnvSet("XSIZE",  "1360")
epicsEnvSet("YSIZE",  "1024")
epicsEnvSet("NCHANS", "2048")
epicsEnvSet("MAX_THREADS", "4")
epicsEnvSet("EPICS_DB_INCLUDE_PATH", "$(ADCORE)/db")

# korvaneConfig(port, cameraId, maxBuffers, maxMemory, priority, stackSize,
#               maxPvAPIFrames): no pool limits, default thread, 4 frame slots
korvaneConfig("$(PORT)", "$(CAMERA_ID)", 0, 0, 0, 0, 4)

dbLoadRecords("$(ADCORE)/db/ADBase.template", "P=$(PREFIX),R=cam1:,PORT=$(PORT),ADDR=0,TIMEOUT=1")
dbLoadRecords("$(KORVANE)/db/korvane.template", "P=$(PREFIX),R=cam1:,PORT=$(PORT),ADDR=0,TIMEOUT=1")

# Every other feature of the camera, with KV_FEATURES=YES in the environment:
# featuresYES.cmd writes their records, autosave request and screen from the
# camera (features/, made by make) and loads them; featuresNO.cmd, the
# default, does nothing.
< features$(KV_FEATURES=NO).cmd

# The plug-ins on $(PORT) (image, ROI, statistics, processing, and the TIFF
# and JPEG file savers when ADCore has them) and the autosave set-up.
< korvanePlugins.cmd

iocInit()

# Save the settings every 30 seconds; restored at the next start.
create_monitor_set("auto_settings.req", 30, "P=$(PREFIX)")
# The camera's features in a set of their own, when they were loaded.
< featureSave$(KV_FEATURES=NO).cmd
