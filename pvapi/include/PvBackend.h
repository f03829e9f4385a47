/* Which cameras PvAPI reaches: the simulated ones (the default) or real
 * GigE Vision cameras through aravis. Chosen before PvInitialize, by the
 * pvapiBackend shell command or, when no command chose, from the
 * environment: KORVANE_PVAPI_BACKEND (sim | gige) and
 * KORVANE_GIGE_ADDRESSES (camera addresses, blank- or comma-separated).
 *
 * Every int function returns 0 on success; otherwise non-zero with *error
 * set (when error is not null) and nothing changed.
 */
#ifndef PVBACKEND_H
#define PVBACKEND_H

#include <string>
#include <vector>

namespace pvapi {

/* name: "sim" or "gige". addresses (gige only): dotted IPv4 addresses or
 * host names; with any, discovery asks those addresses only (unicast);
 * without, it broadcasts on every interface. Refused while PvAPI is started. */
int selectBackend(const std::string &name, const std::vector<std::string> &addresses, std::string *error);

/* "sim" or "gige", after the environment has been applied. */
std::string backendName();
/* One line for reports: the name and, for gige, where discovery looks. */
std::string backendDescription();
/* True when this build carries the GigE Vision backend. */
bool gigeBackendBuilt();

/* A table of the GigE Vision cameras found (IP, MAC, model, serial, the unique
 * ID to give korvaneConfig), one line each after a header. While PvAPI runs
 * with the gige backend: the cameras its discovery knows; otherwise one
 * discovery round at the configured addresses (or by broadcast). */
int gigeCameraList(std::string *table, std::string *error);

} // namespace pvapi

#endif /* PVBACKEND_H */
