# The camera's features are not loaded, so not saved; see featureSaveYES.cmd.
