/*
 * Asks cameras over UDP who they are and whether a host controls them, using GVCP request and
 * answer packets. Each address gets an Asked record; a request is sent under a fresh id, and
 * collect() matches answers to records by sender address and id until none is pending, time runs
 * out or the caller stops it. probeCameras() runs discovery first, then the control read for those
 * that answered, since the second step needs the first one's result. cameraAnswers() uses the
 * discovery step alone.
 */
#include "gvcpProbe.h"

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <vector>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pvgige {

namespace {

constexpr uint16_t gvcpPort = 3956;
constexpr uint8_t gvcpKey = 0x42;
constexpr uint8_t flagAckRequired = 0x01;
constexpr uint16_t discoveryCmd = 0x0002, discoveryAck = 0x0003;
constexpr uint16_t readRegCmd = 0x0080, readRegAck = 0x0081;
constexpr uint32_t ccpRegister = 0x0a00;
constexpr size_t headerSize = 8;
constexpr size_t discoveryPayload = 0xf8;
// How often a wait for answers looks whether it should end early.
constexpr std::chrono::milliseconds stopSlice(50);

class UdpSocket {
public:
    // A failed open leaves fd_ at -1, which callers must check through fd(). Copying is disabled
    // because two owners would close the same descriptor.
    UdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~UdpSocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

uint16_t get16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A text that fills its field has no terminator, so the scan also stops at size.
std::string field(const uint8_t *p, size_t size)
{
    size_t n = 0;
    while (n < size && p[n])
        n++;
    return std::string(reinterpret_cast<const char *>(p), n);
}

// Header numbers go out high byte first: command 0x0080 becomes 0x00, 0x80. The packet must have
// room for the header plus payloadSize bytes.
void putRequest(uint8_t *packet, uint16_t command, const uint8_t *payload, uint16_t payloadSize, uint16_t requestId)
{
    packet[0] = gvcpKey;
    packet[1] = flagAckRequired;
    packet[2] = uint8_t(command >> 8);
    packet[3] = uint8_t(command);
    packet[4] = uint8_t(payloadSize >> 8);
    packet[5] = uint8_t(payloadSize);
    packet[6] = uint8_t(requestId >> 8);
    packet[7] = uint8_t(requestId);
    if (payloadSize > 0)
        std::memcpy(packet + headerSize, payload, payloadSize);
}

// One address being asked: its request id and the answers so far.
struct Asked {
    // In network byte order, so it compares directly with the sender address of an answer.
    uint32_t address;
    uint16_t requestId = 0;
    bool identified = false; // the discovery answer came
    bool privilegeRead = false;
    uint8_t reply[discoveryPayload];
    ProbeResult result;
};

std::atomic<uint16_t> nextRequestId{1};

// The counter is shared by concurrent probes and wraps from 65535 to 0; the loop skips 0, so an id
// is never zero.
uint16_t requestId()
{
    uint16_t id = 0;
    while (id == 0)
        id = nextRequestId.fetch_add(1, std::memory_order_relaxed);
    return id;
}

void send(int fd, uint32_t address, uint16_t command, const uint8_t *payload, uint16_t payloadSize, uint16_t id)
{
    // Room for a payload of 8 bytes at most; the callers here send 0 or 4.
    uint8_t packet[headerSize + 8];
    putRequest(packet, command, payload, payloadSize, id);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(gvcpPort);
    to.sin_addr.s_addr = address;
    // A send that fails (no route, say) is an address that does not answer.
    (void)::sendto(fd, packet, headerSize + payloadSize, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

// Reads answers until every one of `asked` that `pending` selects has answered
// (handle() returns true for an answer that settles one), the deadline
// passes or stop() holds. Waits on the socket in short slices for stop().
template <typename Pending, typename Handle>
void collect(int fd, std::vector<Asked> &asked, std::chrono::steady_clock::time_point deadline,
             const std::function<bool()> &stop, Pending pending, Handle handle)
{
    // Maps sender to record. Addresses in asked must be distinct: a second record with the same
    // address would be counted as open but never be found.
    std::unordered_map<uint32_t, size_t> byAddress;
    size_t open = 0;
    for (size_t i = 0; i < asked.size(); i++)
        if (pending(asked[i])) {
            byAddress.emplace(asked[i].address, i);
            open++;
        }
    while (open > 0) {
        // Rounded down to whole milliseconds, so a remainder below 1 ms counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (stop && stop()))
            return;
        pollfd p{fd, POLLIN, 0};
        // With 500 ms left this waits 50 ms, with 20 ms left only 20, so stop() is polled often
        // and the deadline is not overrun by a full slice.
        int ready = ::poll(&p, 1, int(std::min<long>(left.count(), stopSlice.count())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        uint8_t in[576];
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        ssize_t n = ::recvfrom(fd, in, sizeof in, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromSize);
        // The signed comparison also catches a failed receive (-1). An answer with a nonzero
        // status is ignored, so its address stays pending.
        if (n < ssize_t(headerSize) || get16(in) != 0)
            continue;
        auto it = byAddress.find(from.sin_addr.s_addr);
        if (it == byAddress.end())
            continue;
        Asked &a = asked[it->second];
        // A repeated answer must not lower the open count twice, and one to an earlier request
        // carries an old id; both are dropped.
        if (!pending(a) || get16(in + 6) != a.requestId)
            continue;
        // The length the packet declares is capped by what arrived: 248 declared in a 100-byte
        // datagram gives 92, so handlers do not read past the data.
        size_t length = std::min<size_t>(get16(in + 4), size_t(n) - headerSize);
        if (handle(a, get16(in + 2), in + headerSize, length))
            open--;
    }
}

// The discovery request to a, under a new request id.
void askIdentity(int fd, Asked &a)
{
    a.requestId = requestId();
    send(fd, a.address, discoveryCmd, nullptr, 0, a.requestId);
}

bool unidentified(const Asked &a) { return !a.identified; }

// A discovery answer settles a; its payload is kept for parseIdentity().
bool identify(Asked &a, uint16_t ack, const uint8_t *payload, size_t length)
{
    // A short payload is refused because parseIdentity() reads at fixed offsets up to the end of
    // the 248 bytes; anything beyond those is ignored.
    if (ack != discoveryAck || length < discoveryPayload)
        return false;
    std::memcpy(a.reply, payload, discoveryPayload);
    a.identified = true;
    return true;
}

// Call only once identified is set, since reply is not filled before that.
void parseIdentity(Asked &a)
{
    const uint8_t *reply = a.reply;
    ProbeResult &r = a.result;
    std::memcpy(r.mac, reply + 0x0a, 2);
    std::memcpy(r.mac + 2, reply + 0x0c, 4);
    // The three addresses are copied byte for byte and so stay in network order, as ipText()
    // expects.
    std::memcpy(&r.ipAddress, reply + 0x24, 4);
    std::memcpy(&r.ipSubnet, reply + 0x34, 4);
    std::memcpy(&r.ipGateway, reply + 0x44, 4);
    r.vendor = field(reply + 0x48, 32);
    r.model = field(reply + 0x68, 32);
    r.version = field(reply + 0x88, 32);
    r.serial = field(reply + 0xd8, 16);
    r.userName = field(reply + 0xe8, 16);
}

} // namespace

std::vector<ProbedCamera> probeCameras(const std::vector<uint32_t> &addresses, std::chrono::milliseconds wait,
                                       const std::function<bool()> &stop)
{
    std::vector<ProbedCamera> out;
    UdpSocket socket;
    if (socket.fd() < 0 || addresses.empty())
        return out;
    std::vector<Asked> asked;
    asked.reserve(addresses.size());
    for (uint32_t address : addresses) {
        bool repeat = false;
        for (const Asked &a : asked)
            repeat = repeat || a.address == address;
        // Repeats are dropped to keep collect()'s address map one to one; the all-zero and
        // all-ones addresses name no single camera.
        if (!repeat && address != 0 && address != 0xffffffffu) {
            asked.emplace_back();
            asked.back().address = address;
        }
    }
    // The discovery request to every address at once, twice at most: an
    // address that does not answer costs one wait for all of them.
    for (int attempt = 0; attempt < 2; attempt++) {
        // Each of the two rounds gets half of wait. With 1000 ms, a silent address costs 500 ms
        // per round; if everything answers in the first, the second ends at once.
        auto deadline = std::chrono::steady_clock::now() + wait / 2;
        for (Asked &a : asked)
            if (!a.identified)
                askIdentity(socket.fd(), a);
        collect(socket.fd(), asked, deadline, stop, unidentified, identify);
        // Stopping here discards the identities found so far and returns an empty list.
        if (stop && stop())
            return out;
    }
    // Then whether some host holds control, of those that answered. One
    // that answers discovery but not the read is taken as free.
    const uint8_t ccp[4] = {uint8_t(ccpRegister >> 24), uint8_t(ccpRegister >> 16), uint8_t(ccpRegister >> 8),
                            uint8_t(ccpRegister)};
    for (Asked &a : asked)
        if (a.identified) {
            parseIdentity(a);
            // A new id keeps late discovery answers from being taken for the register read.
            a.requestId = requestId();
            send(socket.fd(), a.address, readRegCmd, ccp, 4, a.requestId);
        }
    auto unread = [](const Asked &a) { return a.identified && !a.privilegeRead; };
    auto readPrivilege = [](Asked &a, uint16_t ack, const uint8_t *payload, size_t length) {
        if (ack != readRegAck || length != 4)
            return false;
        // Either of the two low bits means controlled: a value of 2 gives true, 4 gives false.
        a.result.controlled = (get32(payload) & 0x3u) != 0;
        a.privilegeRead = true;
        return true;
    };
    collect(socket.fd(), asked, std::chrono::steady_clock::now() + wait / 2, stop, unread, readPrivilege);
    // The order of the given addresses is kept, whichever camera answered first.
    for (Asked &a : asked)
        if (a.identified)
            out.push_back({a.address, a.result});
    return out;
}

bool cameraAnswers(uint32_t ipAddress, int tries, std::chrono::milliseconds each)
{
    UdpSocket socket;
    if (socket.fd() < 0)
        return false;
    std::vector<Asked> asked(1);
    asked[0].address = ipAddress;
    // Each try sends a new request and waits up to `each`, so silence costs about tries times
    // each. With tries of 0 or less nothing is sent and the result is false.
    for (int attempt = 0; attempt < tries && !asked[0].identified; attempt++) {
        askIdentity(socket.fd(), asked[0]);
        collect(socket.fd(), asked, std::chrono::steady_clock::now() + each, nullptr, unidentified, identify);
    }
    return asked[0].identified;
}

// *result is written only when the camera answered.
bool probeCamera(uint32_t ipAddress, std::chrono::milliseconds wait, ProbeResult *result)
{
    std::vector<ProbedCamera> found = probeCameras({ipAddress}, wait, nullptr);
    if (found.empty())
        return false;
    *result = found.front().result;
    return true;
}

std::string macText(const uint8_t mac[6])
{
    // Six pairs of hex digits and five colons make 17 characters, plus the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// Takes the address in network byte order, as ProbeResult holds it.
std::string ipText(uint32_t ipAddress)
{
    char text[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = ipAddress;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

} // namespace pvgige
