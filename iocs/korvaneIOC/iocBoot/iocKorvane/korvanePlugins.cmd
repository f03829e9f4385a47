# Plug-ins of the example IOC on port $(PORT), and autosave. Loads only
# plug-ins that ADCore always builds; filePlugins.cmd, written by make from
# the areaDetector site settings, adds the TIFF and JPEG savers when ADCore
# was built with them. Needs PREFIX, PORT, QSIZE, XSIZE, YSIZE, NCHANS,
# MAX_THREADS and EPICS_DB_INCLUDE_PATH (for the templates' includes).

# Images for clients: 8-bit waveform large enough for XSIZE x YSIZE RGB.
NDStdArraysConfigure("Image1", 3, 0, "$(PORT)", 0)
dbLoadRecords("$(ADCORE)/db/NDStdArrays.template", "P=$(PREFIX),R=image1:,PORT=Image1,ADDR=0,TIMEOUT=1,NDARRAY_PORT=$(PORT),TYPE=Int8,FTVL=UCHAR,NELEMENTS=4177920")

# A region of interest.
NDROIConfigure("ROI1", $(QSIZE), 0, "$(PORT)", 0, 0, 0, 0, 0, $(MAX_THREADS))
dbLoadRecords("$(ADCORE)/db/NDROI.template", "P=$(PREFIX),R=ROI1:,PORT=ROI1,ADDR=0,TIMEOUT=1,NDARRAY_PORT=$(PORT)")

# Statistics of the whole image.
NDStatsConfigure("STATS1", $(QSIZE), 0, "$(PORT)", 0, 0, 0, 0, 0, $(MAX_THREADS))
dbLoadRecords("$(ADCORE)/db/NDStats.template", "P=$(PREFIX),R=Stats1:,PORT=STATS1,ADDR=0,TIMEOUT=1,HIST_SIZE=256,XSIZE=$(XSIZE),YSIZE=$(YSIZE),NCHANS=$(NCHANS),NDARRAY_PORT=$(PORT)")
# Its time series (port STATS1_TS, which NDStats.template's records use) when
# ADCore has NDTimeSeries; timeSeries.cmd is written by make.
< timeSeries.cmd

# Background, flat field, filters.
NDProcessConfigure("PROC1", $(QSIZE), 0, "$(PORT)", 0, 0, 0)
dbLoadRecords("$(ADCORE)/db/NDProcess.template", "P=$(PREFIX),R=Proc1:,PORT=PROC1,ADDR=0,TIMEOUT=1,NDARRAY_PORT=$(PORT)")

# TIFF1: and JPEG1: when ADCore has them.
< filePlugins.cmd

# autosave: request files from here, the module and ADCore; the saved files
# in autosave/ (made by make), restored before and after record initialisation.
set_requestfile_path("./")
set_requestfile_path("$(KORVANE)/db")
set_requestfile_path("$(ADCORE)/db")
set_requestfile_path("$(ADCORE)/ADApp/Db")
# calc's request files (ADCore's name sseq_settings.req), where calc keeps them.
set_requestfile_path("$(CALC=)/calcApp/Db")
set_requestfile_path("$(CALC=)/db")
set_savefile_path("./autosave")
set_pass0_restoreFile("auto_settings.sav")
set_pass1_restoreFile("auto_settings.sav")
save_restoreSet_status_prefix("$(PREFIX)")
dbLoadRecords("$(AUTOSAVE)/db/save_restoreStatus.db", "P=$(PREFIX)")
