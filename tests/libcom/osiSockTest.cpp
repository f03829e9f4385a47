/*
 * Checks that hostToIPAddr returns zero and fills in the address for dotted addresses and a local
 * name, and returns non-zero for unusable names and null arguments.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "osiSock.h"

TEST(HostToIPAddr, ResolvesDottedAddressesAndNames)
{
    struct Case {
        const char *name;
        uint32_t want; // host byte order
    } cases[] = {
        {"127.0.0.1", 0x7f000001u},
        {"10.1.2.3", 0x0a010203u},
        {"255.255.255.255", 0xffffffffu},
    };
    for (const auto &c : cases) {
        struct in_addr addr = {0};
        ASSERT_EQ(hostToIPAddr(c.name, &addr), 0) << c.name;
        EXPECT_EQ(addr.s_addr, htonl(c.want)) << c.name; // network byte order
    }
    struct in_addr local = {0};
    ASSERT_EQ(hostToIPAddr("localhost", &local), 0);
    // Just the top byte is compared, as a loopback address need not end in .0.0.1: 0x7f000001 >>
    // 24 is 127.
    EXPECT_EQ(ntohl(local.s_addr) >> 24, 127u);
}

TEST(HostToIPAddr, UnresolvableNamesFailAndLeaveTheAddressAlone)
{
    const char *bad[] = {"no-such-host.invalid", "", "1.2.3.4.5.invalid", "host name with blanks"};
    for (const char *name : bad) {
        struct in_addr addr;
        // A marker value set before each call, so that a write to the address on the failure path
        // shows in the comparison below.
        addr.s_addr = 0x12345678u;
        EXPECT_NE(hostToIPAddr(name, &addr), 0) << name;
        EXPECT_EQ(addr.s_addr, 0x12345678u) << name;
    }
    struct in_addr addr;
    EXPECT_NE(hostToIPAddr(nullptr, &addr), 0);
    EXPECT_NE(hostToIPAddr("127.0.0.1", nullptr), 0);
}
