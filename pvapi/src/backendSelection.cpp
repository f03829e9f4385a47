// Which cameras PvAPI reaches: the simulated ones unless the pvapiBackend
// command or the environment chose the GigE Vision backend.
#include "PvBackend.h"
#include "cameraBackend.h"
#include "pvapiLibrary.h"
#include "sim/simBackend.h"
#ifdef KORVANE_HAVE_ARAVIS
#include "gigeBackend.h"
#include "gvcpProbe.h"
#include <arv.h>
#endif

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <sstream>

namespace pvapi {

namespace {

// Keeps one process-wide choice of camera backend and settles it on first use. A command's choice
// and the environment's both pass through apply, which checks everything before it stores the
// name, the address text and the backend pointer. Once the pointer is set, activeBackend reads it
// without locking; until then it takes the mutex and consults the environment, with the simulated
// cameras as the fallback. The reporting functions at the end describe the settled choice.
struct Choice {
    std::mutex mutex; // guards name and addressText; taken before the backends' locks
    std::string name = "sim";
    std::string addressText;
    std::atomic<CameraBackend *> backend{nullptr};
};

Choice &choice()
{
    static Choice *c = new Choice; // never destroyed: exit hooks use PvAPI late
    return *c;
}

// Tries the text as a dotted address first and asks the resolver only if that fails. The result is
// in network byte order, and *address is written only on success.
bool parseAddress(const std::string &text, uint32_t *address, std::string *error)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo *found = nullptr;
        if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found) {
            *error = "\"" + text + "\" is neither a dotted IPv4 address nor a known host name";
            return false;
        }
        // The hints ask for AF_INET only, which is what makes this cast valid. The first result is
        // used and the others are ignored.
        a = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    uint32_t host = ntohl(a.s_addr);
    if (host == 0 || host == 0xffffffffu || (host >> 28) == 0xe) {
        *error = "\"" + text + "\" cannot be a camera's address (zero, broadcast or multicast)";
        return false;
    }
    *address = a.s_addr;
    return true;
}

std::vector<std::string> splitAddresses(const std::string &text)
{
    std::vector<std::string> out;
    std::string word;
    for (char c : text + " ") {
        if (c == ' ' || c == ',' || c == '\t') {
            if (!word.empty())
                out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

// Caller holds choice().mutex.
int apply(Choice &c, const std::string &name, const std::vector<std::string> &addresses, std::string *error)
{
    std::string message;
    if (name != "sim" && name != "gige")
        message = "unknown backend \"" + name + "\" (sim or gige)";
    else if (name == "sim" && !addresses.empty())
        message = "the simulated backend takes no camera addresses";
    else if (name == "gige" && !gigeBackendBuilt())
        message = "this build has no GigE Vision backend (aravis-0.8 was not found when it was built)";
    std::vector<uint32_t> parsed;
    for (const auto &a : addresses) {
        uint32_t address = 0;
        // Once a message is set, addresses are no longer parsed and the first error is the one
        // reported. The zeros pushed in that case go unused, because parsed is read only while
        // message is empty.
        if (message.empty() && !parseAddress(a, &address, &message))
            break;
        parsed.push_back(address);
    }
    if (message.empty() && Library::instance().started())
        message = "PvAPI is started already: choose the backend before the first korvaneConfig";
#ifdef KORVANE_HAVE_ARAVIS
    // Comes after the other checks because it hands the addresses to the backend. A refusal at any
    // step returns before c is touched, so the earlier choice stays in force.
    if (message.empty() && name == "gige" && !pvgige::GigeBackend::instance().setAddresses(parsed))
        message = "the GigE Vision backend is running";
#endif
    if (!message.empty()) {
        if (error)
            *error = message;
        return 1;
    }
    std::string text;
    for (const auto &a : addresses)
        text += (text.empty() ? "" : " ") + a;
    c.name = name;
    c.addressText = text;
#ifdef KORVANE_HAVE_ARAVIS
    if (name == "gige") {
        c.backend = &pvgige::GigeBackend::instance();
        return 0;
    }
#endif
    c.backend = &pvsim::SimBackend::instance();
    return 0;
}

// The environment's choice, unless a command chose first. Caller holds choice().mutex.
void applyEnvironment(Choice &c)
{
    // Looks again under the mutex: another thread may have settled the choice between
    // activeBackend's unlocked read and its lock.
    if (c.backend.load())
        return;
    const char *name = std::getenv("KORVANE_PVAPI_BACKEND");
    const char *addresses = std::getenv("KORVANE_GIGE_ADDRESSES");
    // The address variable counts only when a backend is named; by itself it has no effect.
    if (name && *name) {
        std::string error;
        if (apply(c, name, splitAddresses(addresses ? addresses : ""), &error) == 0)
            return;
        std::fprintf(stderr, "pvapi: KORVANE_PVAPI_BACKEND=%s: %s; using the simulated cameras\n", name,
                     error.c_str());
    }
    // Reached when no backend was named or the named one was refused. The name still holds its
    // initial "sim" here, since apply stores nothing on failure, so it agrees with this pointer.
    c.backend = &pvsim::SimBackend::instance();
}

} // namespace

CameraBackend &activeBackend()
{
    Choice &c = choice();
    if (CameraBackend *b = c.backend.load())
        return *b;
    std::lock_guard<std::mutex> lock(c.mutex);
    applyEnvironment(c);
    return *c.backend.load();
}

// May replace an earlier choice, including the environment's, until the library has started.
// Returns 0 on success and 1 on refusal; error may be null.
int selectBackend(const std::string &name, const std::vector<std::string> &addresses, std::string *error)
{
    Choice &c = choice();
    std::lock_guard<std::mutex> lock(c.mutex);
    return apply(c, name, addresses, error);
}

std::string backendName()
{
    // Settles the choice so that the name is final. It must run before the lock below, because
    // activeBackend may take the same non-recursive mutex.
    activeBackend();
    Choice &c = choice();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.name;
}

std::string backendDescription()
{
    activeBackend();
    Choice &c = choice();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.name != "gige")
        return "sim (simulated cameras)";
    std::string text = "gige (GigE Vision through aravis";
#ifdef KORVANE_HAVE_ARAVIS
    text += " " + std::to_string(arv_get_major_version()) + "." + std::to_string(arv_get_minor_version()) + "." +
            std::to_string(arv_get_micro_version());
#endif
    text += c.addressText.empty() ? "; discovery by broadcast)" : "; discovery unicast to " + c.addressText + ")";
    return text;
}

bool gigeBackendBuilt()
{
#ifdef KORVANE_HAVE_ARAVIS
    return true;
#else
    return false;
#endif
}

// Asks the GigE backend directly, even when the simulated one is active. The table is written only
// on success, and error may be null.
int gigeCameraList(std::string *table, std::string *error)
{
#ifdef KORVANE_HAVE_ARAVIS
    activeBackend(); // the environment's addresses, not a broadcast, when it chose
    std::vector<pvgige::FoundCamera> cameras = pvgige::GigeBackend::instance().camerasFound();
    std::ostringstream out;
    char line[200];
    // The column widths must match those of the row format below, or the headings no longer line
    // up.
    std::snprintf(line, sizeof line, "%-15s  %-17s  %-24s  %-16s  %s\n", "IP address", "MAC address", "Model",
                  "Serial", "Unique ID");
    out << line;
    for (const auto &cam : cameras) {
        std::snprintf(line, sizeof line, "%-15s  %-17s  %-24s  %-16s  %lu\n", pvgige::ipText(cam.address).c_str(),
                      pvgige::macText(cam.probe.mac).c_str(), cam.probe.model.c_str(), cam.probe.serial.c_str(),
                      cam.uniqueId);
        out << line;
    }
    *table = out.str();
    return 0;
#else
    if (error)
        *error = "this build has no GigE Vision backend (aravis-0.8 was not found when it was built)";
    return 1;
#endif
}

} // namespace pvapi
