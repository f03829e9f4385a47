/*
 * Resolves a dotted IPv4 address or a host name to an in_addr, returning 0 on success and -1
 * otherwise. The dotted form is tried first and needs no name lookup.
 */
#include "osiSock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

extern "C" {

int hostToIPAddr(const char *pHostName, struct in_addr *pIPA)
{
    if (!pHostName || !*pHostName || !pIPA)
        return -1;
    struct in_addr dotted;
    if (inet_pton(AF_INET, pHostName, &dotted) == 1) {
        *pIPA = dotted;
        return 0;
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    // Naming one socket type avoids repeated entries per address; only the first result is used.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(pHostName, nullptr, &hints, &found) != 0 || !found)
        return -1;
    *pIPA = reinterpret_cast<const struct sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 0;
}

} // extern "C"
