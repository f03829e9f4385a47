/* Host-name and address conversion. */
#ifndef INC_osiSock_H
#define INC_osiSock_H

#include <stddef.h>
#include <netinet/in.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A dotted IPv4 address or a host name to an address in network byte order;
 * 0 on success, -1 (and *pIPA untouched) when it does not resolve. */
int hostToIPAddr(const char *pHostName, struct in_addr *pIPA);

#ifdef __cplusplus
}
#endif

#endif
