/* korvaneVersion.h: the version of this module, shown on DriverVersion_RBV. */
#ifndef KORVANE_VERSION_H
#define KORVANE_VERSION_H

#define KORVANE_VERSION "1.0.0"

#endif /* KORVANE_VERSION_H */
