#include "gvcpProbe.h"

#include <arpa/inet.h>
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

class UdpSocket {
public:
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

std::string field(const uint8_t *p, size_t size)
{
    size_t n = 0;
    while (n < size && p[n])
        n++;
    return std::string(reinterpret_cast<const char *>(p), n);
}

// One request and its acknowledge; the answer's payload goes to reply.
// Only datagrams from the camera's address with our request id count.
bool transact(int fd, uint32_t ipAddress, uint16_t command, const uint8_t *payload, uint16_t payloadSize,
              uint16_t ackCommand, uint16_t requestId, std::chrono::milliseconds wait, uint8_t *reply,
              size_t replyCapacity, size_t *replySize)
{
    uint8_t packet[headerSize + 8];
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

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(gvcpPort);
    to.sin_addr.s_addr = ipAddress;
    if (::sendto(fd, packet, headerSize + payloadSize, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0)
        return false;

    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        uint8_t in[576];
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        ssize_t n = ::recvfrom(fd, in, sizeof in, 0, reinterpret_cast<sockaddr *>(&from), &fromSize);
        if (n < ssize_t(headerSize) || from.sin_addr.s_addr != ipAddress)
            continue;
        if (get16(in) != 0 || get16(in + 2) != ackCommand || get16(in + 6) != requestId)
            continue;
        size_t length = std::min<size_t>(get16(in + 4), size_t(n) - headerSize);
        length = std::min(length, replyCapacity);
        std::memcpy(reply, in + headerSize, length);
        *replySize = length;
        return true;
    }
}

} // namespace

bool probeCamera(uint32_t ipAddress, std::chrono::milliseconds wait, ProbeResult *result)
{
    UdpSocket socket;
    if (socket.fd() < 0)
        return false;
    static uint16_t nextId = 1;
    uint8_t reply[discoveryPayload];
    size_t size = 0;
    bool answered = false;
    for (int attempt = 0; attempt < 2 && !answered; attempt++) {
        uint16_t id = __atomic_add_fetch(&nextId, 1, __ATOMIC_RELAXED) | 1;
        answered = transact(socket.fd(), ipAddress, discoveryCmd, nullptr, 0, discoveryAck, id, wait / 2, reply,
                            sizeof reply, &size);
    }
    if (!answered || size < discoveryPayload)
        return false;
    ProbeResult r;
    std::memcpy(r.mac, reply + 0x0a, 2);
    std::memcpy(r.mac + 2, reply + 0x0c, 4);
    std::memcpy(&r.ipAddress, reply + 0x24, 4);
    std::memcpy(&r.ipSubnet, reply + 0x34, 4);
    std::memcpy(&r.ipGateway, reply + 0x44, 4);
    r.vendor = field(reply + 0x48, 32);
    r.model = field(reply + 0x68, 32);
    r.version = field(reply + 0x88, 32);
    r.serial = field(reply + 0xd8, 16);
    r.userName = field(reply + 0xe8, 16);

    uint8_t address[4] = {uint8_t(ccpRegister >> 24), uint8_t(ccpRegister >> 16), uint8_t(ccpRegister >> 8),
                          uint8_t(ccpRegister)};
    uint8_t value[4];
    uint16_t id = __atomic_add_fetch(&nextId, 1, __ATOMIC_RELAXED) | 1;
    // A camera that answers discovery but not the read is taken as free.
    if (transact(socket.fd(), ipAddress, readRegCmd, address, 4, readRegAck, id, wait / 2, value, sizeof value,
                 &size) &&
        size == 4)
        r.controlled = (get32(value) & 0x3u) != 0;
    *result = r;
    return true;
}

std::string macText(const uint8_t mac[6])
{
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

std::string ipText(uint32_t ipAddress)
{
    char text[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = ipAddress;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

} // namespace pvgige
