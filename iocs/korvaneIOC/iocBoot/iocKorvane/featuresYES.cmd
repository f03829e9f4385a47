# The camera's own features (KV_FEATURES=YES): featureDb writes
# features/$(PORT)_features.template, .req and .bob from the connected camera
# (with the camera absent it keeps the files of an earlier start), and the
# records load with the same macros as the driver's. The screen is
# features/$(PORT)_features.bob (macros P and R). Needs PREFIX and PORT.
featureDb("$(PORT)", "features/$(PORT)_features")
dbLoadRecords("features/$(PORT)_features.template", "P=$(PREFIX),R=cam1:,PORT=$(PORT),ADDR=0,TIMEOUT=1")
# autosave: their request file, and their values restored after record
# initialisation (the settings records then write them to the camera).
set_requestfile_path("./features")
set_pass1_restoreFile("$(PORT)_features.sav")
