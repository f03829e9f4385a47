# Save the camera's features every 30 seconds (KV_FEATURES=YES); restored at
# the next start by featuresYES.cmd.
create_monitor_set("$(PORT)_features.req", 30, "P=$(PREFIX),R=cam1:")
