# Time series of the statistics: NDStats.template's time-series records talk to
# the port STATS1_TS. Loaded from timeSeries.cmd, which make writes only when
# this ADCore has the NDTimeSeries plug-in.
NDTimeSeriesConfigure("STATS1_TS", $(QSIZE), 0, "STATS1", 1, 23)
dbLoadRecords("$(ADCORE)/db/NDTimeSeries.template", "P=$(PREFIX),R=Stats1:TS:,PORT=STATS1_TS,ADDR=0,TIMEOUT=1,NDARRAY_PORT=STATS1,NDARRAY_ADDR=1,NCHANS=$(NCHANS),ENABLED=1")
