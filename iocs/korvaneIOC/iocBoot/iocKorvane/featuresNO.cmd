# The camera's features are not loaded (KV_FEATURES is not YES); see
# featuresYES.cmd.
