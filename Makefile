# EPICS build of the korvane support module (sites with EPICS base, asyn and
# ADCore). Our own machines build with CMake instead; neither build reads the
# other's files.
TOP = .
include $(TOP)/configure/CONFIG

DIRS += configure
DIRS += korvaneApp
korvaneApp_DEPEND_DIRS += configure

# The example IOC; turn it off with BUILD_IOCS = NO in configure/CONFIG_SITE.
ifeq ($(BUILD_IOCS), YES)
DIRS += iocs
iocs_DEPEND_DIRS += korvaneApp
endif

include $(TOP)/configure/RULES_TOP
