// Finding cameras: the list, the camera record by ID and by address, and IP settings.
#include "pvapiTestSupport.h"

using namespace pvtest;

class Discovery : public PvApiTest {};

TEST_F(Discovery, PluggedCamerasBecomeKnownAfterStart)
{
    // 3000000000 is above 2147483647, the largest signed 32-bit value, so this ID is damaged if it
    // passes through a signed int.
    addCamera(3000000000UL, "10.2.0.1", "model=KV-2 name=Second serial=S-2 firmware=9.9");
    addCamera(21, "10.2.0.2", "plugged=0");
    addCamera(22, "10.2.0.3");
    ASSERT_EQ(ePvErrSuccess, PvInitialize());
    // 22 was added last; once it is listed the test expects the earlier plugged camera to be there
    // too.
    ASSERT_TRUE(eventually([] { return listed(22); }));

    tPvCameraInfoEx list[4];
    unsigned long total = 0;
    // The return value counts the records filled in, while total counts the cameras known.
    ASSERT_EQ(2u, PvCameraListEx(list, 4, &total, sizeof(tPvCameraInfoEx)));
    EXPECT_EQ(2u, total);
    // In the order the cameras were added; the unplugged one is not seen.
    EXPECT_EQ(3000000000UL, list[0].UniqueId);
    EXPECT_STREQ("Second", list[0].CameraName);
    EXPECT_STREQ("KV-2", list[0].ModelName);
    EXPECT_STREQ("S-2", list[0].SerialNumber);
    EXPECT_STREQ("9.9", list[0].FirmwareVersion);
    EXPECT_EQ(unsigned(ePvInterfaceEthernet), unsigned(list[0].InterfaceType));
    EXPECT_EQ(22u, list[1].UniqueId);
    // No handle is open on the camera, so master access is still on offer.
    EXPECT_EQ(unsigned(ePvAccessMaster | ePvAccessMonitor), list[1].PermittedAccess);
}

TEST_F(Discovery, ListFillsAtMostListLengthAndCountsAll)
{
    for (unsigned long i = 0; i < 25; i++)
        addCamera(100 + i, ("10.2.1." + std::to_string(i + 1)).c_str());
    ASSERT_EQ(ePvErrSuccess, PvInitialize());
    ASSERT_TRUE(eventually([] { return listed(124); }));
    // One record more than the length passed below. The last holds 777, which is no camera's ID,
    // and shows a write past the end.
    std::vector<tPvCameraInfoEx> list(21);
    list[20].UniqueId = 777;
    unsigned long total = 0;
    EXPECT_EQ(20u, PvCameraListEx(list.data(), 20, &total, sizeof(tPvCameraInfoEx)));
    EXPECT_EQ(25u, total);
    EXPECT_EQ(777u, list[20].UniqueId) << "nothing written past ListLength";
    EXPECT_EQ(0u, PvCameraListEx(list.data(), 20, &total, 199)) << "a wrong record size fills nothing";
    // No list with length 0 is a valid way to ask for the count alone.
    EXPECT_EQ(0u, PvCameraListEx(nullptr, 0, &total, sizeof(tPvCameraInfoEx)));
    EXPECT_EQ(25u, total);
}

TEST_F(Discovery, RecordByIdAndByAddress)
{
    addCamera(31, "192.168.7.31", "name=ByAddr");
    startAndFind(31);

    tPvCameraInfoEx info;
    // The junk fill makes the checks below depend on what the call writes, including the end of
    // each string.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(ePvErrSuccess, PvCameraInfoEx(31, &info, sizeof info));
    EXPECT_EQ(31u, info.UniqueId);
    EXPECT_STREQ("ByAddr", info.CameraName);

    tPvCameraInfoEx byAddr;
    tPvIpSettings ip;
    ASSERT_EQ(ePvErrSuccess, PvCameraInfoByAddrEx(ipOf("192.168.7.31"), &byAddr, &ip, sizeof byAddr));
    EXPECT_EQ(31u, byAddr.UniqueId);
    EXPECT_EQ(ipOf("192.168.7.31"), ip.CurrentIpAddress) << "network byte order";
    ASSERT_EQ(ePvErrSuccess, PvCameraInfoByAddrEx(ipOf("192.168.7.31"), &byAddr, nullptr, sizeof byAddr))
        << "the IP settings are optional";

    tPvIpSettings settings;
    ASSERT_EQ(ePvErrSuccess, PvCameraIpSettingsGet(31, &settings));
    EXPECT_EQ(ipOf("192.168.7.31"), settings.CurrentIpAddress);
    EXPECT_EQ(ipOf("255.255.255.0"), settings.CurrentIpSubnet);

    char text[50];
    tPvHandle h = openMaster(31);
    // The same address as text, read through an open camera; the lookups above need no handle.
    ASSERT_EQ(ePvErrSuccess, PvAttrStringGet(h, "DeviceIPAddress", text, sizeof text, nullptr));
    EXPECT_STREQ("192.168.7.31", text);
}

TEST_F(Discovery, LookupFailures)
{
    addCamera(41, "10.4.0.41");
    addCamera(42, "10.4.0.42", "plugged=0");
    startAndFind(41);
    tPvCameraInfoEx info;
    tPvIpSettings ip;
    // A known pattern and a copy of it, so that the comparison below sees any byte a failed lookup
    // writes.
    std::memset(&info, 0x5A, sizeof info);
    tPvCameraInfoEx before = info;
    EXPECT_EQ(ePvErrNotFound, PvCameraInfoEx(999, &info, sizeof info));
    EXPECT_EQ(ePvErrNotFound, PvCameraInfoEx(42, &info, sizeof info)) << "unplugged";
    EXPECT_EQ(ePvErrNotFound, PvCameraInfoByAddrEx(ipOf("10.4.0.99"), &info, &ip, sizeof info));
    EXPECT_EQ(ePvErrNotFound, PvCameraIpSettingsGet(999, &ip));
    EXPECT_EQ(0, std::memcmp(&before, &info, sizeof info)) << "a failed lookup leaves the record alone";
    EXPECT_EQ(ePvErrBadParameter, PvCameraInfoEx(41, &info, 199));
    // The size must match exactly: a larger record is refused like a smaller one.
    EXPECT_EQ(ePvErrBadParameter, PvCameraInfoEx(41, &info, 201));
    EXPECT_EQ(ePvErrBadParameter, PvCameraInfoByAddrEx(ipOf("10.4.0.41"), &info, &ip, 100));
    EXPECT_EQ(ePvErrBadParameter, PvCameraInfoEx(41, nullptr, sizeof info));
    EXPECT_EQ(ePvErrBadParameter, PvCameraIpSettingsGet(41, nullptr));
}

TEST_F(Discovery, InjectedLookupFailuresCountDown)
{
    addCamera(51, "10.5.0.51");
    startAndFind(51);
    std::string error;
    // Failures are counted per camera and call name. These two are used up by the next two
    // PvCameraInfoEx calls, and the third succeeds.
    ASSERT_EQ(0, pvsim::failCall(51, "PvCameraInfoEx", ePvErrUnplugged, 2, &error)) << error;
    ASSERT_EQ(0, pvsim::failCall(51, "PvCameraIpSettingsGet", ePvErrInternalFault, 1, &error)) << error;
    tPvCameraInfoEx info;
    tPvIpSettings ip;
    EXPECT_EQ(ePvErrUnplugged, PvCameraInfoEx(51, &info, sizeof info));
    EXPECT_EQ(ePvErrUnplugged, PvCameraInfoEx(51, &info, sizeof info));
    EXPECT_EQ(ePvErrSuccess, PvCameraInfoEx(51, &info, sizeof info));
    // The three calls above did not use up this failure, because it was set for another call name.
    EXPECT_EQ(ePvErrInternalFault, PvCameraIpSettingsGet(51, &ip));
    EXPECT_EQ(ePvErrSuccess, PvCameraIpSettingsGet(51, &ip));
}
