// The start-up the GigE Vision tests and benchmark share: a private network
// namespace holding only lo, and aravis fake cameras inside it. No test
// framework here, so that the benchmark can use it too.
//
// NETWORK SAFETY: enterPrivateNetwork() refuses (and nothing should then be
// sent) unless the new namespace holds lo alone; startFakeCamera() takes only
// 127.0.0.N addresses.
#ifndef GIGE_PRIVATE_NETWORK_H
#define GIGE_PRIVATE_NETWORK_H

#include <string>
#include <sys/types.h>

namespace gigenet {

// Moves the calling process into a new network namespace (as `unshare -n`)
// with lo up and 127.0.0.2 to 127.0.0.lastHost on it. Call it before any
// thread starts. Empty when done; otherwise why not.
std::string enterPrivateNetwork(int lastHost);

// Forks an arv-fake-gv-camera-0.8 (program: a path, or a name on PATH) at
// address with the serial number; xml empty for the fake's own description,
// otherwise a file path; lostPerThousand > 0 drops that share of packets.
// Its output goes to /dev/null. The child's PID; -1 when the address is not
// 127.0.0.N or fork fails.
pid_t startFakeCamera(const char *program, const std::string &address, const std::string &serial,
                      const std::string &xml, int lostPerThousand = 0);

} // namespace gigenet

#endif
