/*
 * Moves the process into an empty network namespace, gives its loopback several addresses, and
 * forks fake cameras that inherit it. The set-up steps build on each other: root, unshare, the
 * check that only lo exists, then the addresses. The first one that fails returns its reason and
 * skips the rest.
 */
#include "privateNetwork.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace gigenet {

namespace {

// The namespace must hold nothing but lo: otherwise stop, never send.
bool onlyLoopback()
{
    std::ifstream in("/proc/net/dev");
    std::string line;
    int count = 0;
    bool onlyLo = true;
    while (std::getline(in, line)) {
        // The heading lines contain no colon; an interface line has its name, padded with spaces,
        // in front of one.
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        count++;
        onlyLo = onlyLo && name == "lo";
    }
    // An unreadable file leaves the count at 0 and is refused as well.
    return count == 1 && onlyLo;
}

} // namespace

std::string enterPrivateNetwork(int lastHost)
{
    if (geteuid() != 0)
        return "needs root: a private network namespace (unshare -n) is made for the fake cameras";
    // unshare moves only the calling thread; threads and processes started later inherit the new
    // namespace.
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("cannot make a private network namespace: ") + std::strerror(errno);
    if (!onlyLoopback())
        return "the new network namespace has interfaces other than lo; refusing to send anything";
    std::string commands = "ip link set lo up";
    for (int n = 2; n <= lastHost; n++)
        commands += " && ip addr add 127.0.0." + std::to_string(n) + "/8 dev lo";
    if (std::system(commands.c_str()) != 0)
        return "cannot bring up lo in the private namespace (is iproute2 installed?)";
    return "";
}

pid_t startFakeCamera(const char *program, const std::string &address, const std::string &serial,
                      const std::string &xml, int lostPerThousand)
{
    if (address.compare(0, 8, "127.0.0.") != 0)
        return -1;
    // The arguments are made before the fork: the child only execs.
    std::string loss = std::to_string(lostPerThousand);
    std::vector<const char *> args = {program, "-i", address.c_str(), "-s", serial.c_str()};
    if (!xml.empty()) {
        args.push_back("-g");
        args.push_back(xml.c_str());
    }
    if (lostPerThousand > 0) {
        args.push_back("-r");
        args.push_back(loss.c_str());
    }
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        // execvp returns only on failure; _exit then ends the child without running exit handlers
        // inherited from the parent. The parent has a valid PID even so.
        execvp(args[0], const_cast<char *const *>(args.data()));
        _exit(127);
    }
    return pid;
}

} // namespace gigenet
