// Adding simulated cameras: options, what is refused, and removing them all.
#include "pvapiTestSupport.h"

using namespace pvtest;

class SimCameras : public PvApiTest {};

TEST_F(SimCameras, BadCamerasAreRefusedAndNothingIsAdded)
{
    addCamera(1, "10.0.0.1");
    struct Case {
        unsigned long id;
        const char *ip;
        const char *options;
    } cases[] = {
        {1, "10.0.0.2", ""},                      // unique ID taken
        {2, "10.0.0.1", ""},                      // address taken
        {2, "10.0.0", ""},                        // not an address
        {2, "10.0.0.256", ""},                    // not an address
        {2, "camera.local", ""},                  // names are not addresses
        {2, "0.0.0.0", ""},                       // no camera there
        {2, nullptr, ""},                         // no address
        {4294967296UL, "10.0.0.2", ""},           // ID beyond 32 bits
        {2, "10.0.0.2", "colour=1"},              // unknown key
        {2, "10.0.0.2", "bits"},                  // not key=value
        {2, "10.0.0.2", "=5"},                    // no key
        {2, "10.0.0.2", "bits=7"},                // below 8
        {2, "10.0.0.2", "bits=17"},               // above 16
        {2, "10.0.0.2", "bits=twelve"},           // not a number
        {2, "10.0.0.2", "width=0"},               // no pixels
        {2, "10.0.0.2", "height=9000"},           // too large
        {2, "10.0.0.2", "width=-5"},              // negative
        {2, "10.0.0.2", "syncouts=4"},            // 2 or 3
        {2, "10.0.0.2", "busy=-2"},               // -1 or a count
        {2, "10.0.0.2", "plugged=yes"},           // 0 or 1
        {2, "10.0.0.2", "fast=2"},                // 0 or 1
        {2, "10.0.0.2", "pattern=stripes"},       // unknown pattern
        {2, "10.0.0.2", "pattern=flat:"},         // no value
        {2, "10.0.0.2", "pattern=flat:1,2"},      // one or three values
        {2, "10.0.0.2", "pattern=flat:70000"},    // above 16 bits
        {2, "10.0.0.2", "format=Bayer8"},         // not on a mono sensor
        {2, "10.0.0.2", "format=Yuv411"},         // not a format
        {2, "10.0.0.2", "missing=Blink"},         // not an attribute to leave out
        {2, "10.0.0.2", "missing="},              // nothing named
        {2, "10.0.0.2", "sensor=Mono-X"},         // not a symbol
        {2, "10.0.0.2", "tsfreq=4294967296"},     // beyond 32 bits
        {2, "10.0.0.2", "mtu=100"},               // too small to carry a packet
        {2, "10.0.0.2", "features=all"},          // basic or full
        {2, "10.0.0.2", "features=basic missing=Gamma"}, // a basic camera has no Gamma to leave out
        {2, "10.0.0.2", "name=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}, // longer than the record's field
    };
    const std::string before = pvsim::listCameras();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ip ? c.ip : "(null)") + " " + c.options);
        std::string error;
        EXPECT_NE(0, pvsim::addCamera(c.id, c.ip, c.options, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(before, pvsim::listCameras());
    }
    EXPECT_NE(0, pvsim::addCamera(2, "10.0.0.2", "bits=7", nullptr)) << "no message wanted";
    addCamera(2, "10.0.0.2"); // and none of the refusals left anything behind
}

TEST_F(SimCameras, OptionsShapeTheCamera)
{
    addCamera(5, "10.0.0.5",
              "model=KV-X name=Bench serial=SN-5 firmware=2.0 sensor=Bayer bits=10 width=320 height=200 "
              "tsfreq=250 syncouts=3 format=Rgb48 bayer=2 pattern=flat:1,2,3 mtu=1500");
    addCamera(6, "10.0.0.6", "syncouts=3 width=100 syncouts=2 width=50"); // a key given again wins
    startAndFind(6);
    tPvCameraInfoEx info;
    ASSERT_EQ(ePvErrSuccess, PvCameraInfoEx(5, &info, sizeof info));
    EXPECT_STREQ("KV-X", info.ModelName);
    EXPECT_STREQ("Bench", info.CameraName);
    EXPECT_STREQ("SN-5", info.SerialNumber);
    EXPECT_STREQ("2.0", info.FirmwareVersion);
    EXPECT_EQ("Bayer", attr(5, "SensorType"));
    EXPECT_EQ("10", attr(5, "SensorBits"));
    EXPECT_EQ("320", attr(5, "SensorWidth"));
    EXPECT_EQ("200", attr(5, "Height"));
    EXPECT_EQ("250", attr(5, "TimeStampFrequency"));
    EXPECT_EQ("Rgb48", attr(5, "PixelFormat"));
    EXPECT_EQ(std::to_string(320 * 200 * 6), attr(5, "TotalBytesPerFrame"));
    EXPECT_EQ("GPO", attr(5, "SyncOut3Mode"));
    EXPECT_EQ("10.0.0.5", attr(5, "DeviceIPAddress"));

    EXPECT_EQ("50", attr(6, "SensorWidth"));
    std::string v;
    EXPECT_NE(0, pvsim::getAttribute(6, "SyncOut3Mode", &v));
    ASSERT_EQ(ePvErrSuccess, PvCameraInfoEx(6, &info, sizeof info));
    EXPECT_STREQ("Korvane 6", info.CameraName) << "default name";
    EXPECT_STREQ("6", info.SerialNumber) << "default serial";
}

TEST_F(SimCameras, ListShowsEveryCameraAndResetRemovesThem)
{
    addCamera(7, "10.0.0.7", "model=KV-7");
    addCamera(8, "10.0.0.8", "plugged=0");
    std::string list = pvsim::listCameras();
    EXPECT_NE(std::string::npos, list.find("7 10.0.0.7 model=KV-7")) << list;
    EXPECT_NE(std::string::npos, list.find("8 10.0.0.8")) << list;
    EXPECT_NE(std::string::npos, list.find("unplugged")) << list;
    EXPECT_EQ(2, std::count(list.begin(), list.end(), '\n'));

    ASSERT_EQ(ePvErrSuccess, PvInitialize());
    pvsim::reset(); // refused while PvAPI runs
    EXPECT_EQ(list.size(), pvsim::listCameras().size());
    PvUnInitialize();
    pvsim::reset();
    EXPECT_EQ("", pvsim::listCameras());
    addCamera(7, "10.0.0.7");
}
