// A live-view stream client that never reads, shared by the tests and the bench.
#ifndef LIVE_VIEW_STALLED_STREAM_CLIENT_H
#define LIVE_VIEW_STALLED_STREAM_CLIENT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

// Connected to 127.0.0.1:port with a tiny receive window, asks for the stream
// and takes nothing: the view's sends to it back up. Its socket, or -1.
inline int stalledStreamClient(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char get[] = "GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        send(fd, get, sizeof get - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof get - 1)) {
        close(fd);
        return -1;
    }
    return fd;
}

#endif
