#!../../bin/linux-x86_64/korvaneIOC
# Example IOC for one Korvane camera. Run from this directory:
#   ../../bin/linux-x86_64/korvaneIOC st.cmd

< envPaths

dbLoadDatabase("$(TOP)/dbd/korvaneIOC.dbd")
korvaneIOC_registerRecordDeviceDriver(pdbbase)

# The camera: its unique ID, IP address or host name.
epicsEnvSet("CAMERA_ID", "$(CAMERA_ID=192.168.1.50)")
epicsEnvSet("PREFIX", "13KV1:")
epicsEnvSet("PORT",   "KV1")
# Queue size, image size and channel counts for ADCore's common plug-ins.
epicsEnvSet("QSIZE",  "20")
epicsEnvSet("XSIZE",  "1360")
epicsEnvSet("YSIZE",  "1024")
epicsEnvSet("NCHANS", "2048")
epicsEnvSet("CBUFFS", "500")
epicsEnvSet("MAX_THREADS", "4")
epicsEnvSet("EPICS_DB_INCLUDE_PATH", "$(ADCORE)/db")

# korvaneConfig(port, cameraId, maxBuffers, maxMemory, priority, stackSize,
#               maxPvAPIFrames): no pool limits, default thread, 4 frame slots
korvaneConfig("$(PORT)", "$(CAMERA_ID)", 0, 0, 0, 0, 4)

dbLoadRecords("$(ADCORE)/db/ADBase.template", "P=$(PREFIX),R=cam1:,PORT=$(PORT),ADDR=0,TIMEOUT=1")
dbLoadRecords("$(KORVANE)/db/korvane.template", "P=$(PREFIX),R=cam1:,PORT=$(PORT),ADDR=0,TIMEOUT=1")

# ADCore's standard plug-ins (image, stats, ROI, file savers, ...) on $(PORT).
< $(ADCORE)/iocBoot/commonPlugins.cmd
set_requestfile_path("$(KORVANE)/db")

iocInit()

# Save the settings every 30 seconds.
create_monitor_set("auto_settings.req", 30, "P=$(PREFIX)")
