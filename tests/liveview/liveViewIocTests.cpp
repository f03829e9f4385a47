// korvane-ioc with a simulated camera and liveView, talked to over loopback as a browser or
// a script would.
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "iocProcess.h"
#include "iocSession.h"
#include "stalledStreamClient.h"
#include "viewClient.h"

namespace {

// One row of the format table: how the camera is set up, and what the status and the JPEG must
// then show.
struct ImageCase {
    const char *name;
    const char *camera;  // simCameraAdd options
    // 0 leaves the frames as the camera sent them; in the table below 1, 2 and 3 go with RGB1,
    // RGB2 and RGB3.
    int convert;         // KV_BAYER_CONVERT
    const char *colorMode;
    int components;      // of the JPEG
    int red, green, blue; // the picture's colour where it is flat; -1: not flat
};

// The camera's setup and one short acquisition, then the view; returns its URL.
std::string acquireAndView(IocSession &ioc, const ImageCase &c, int images = 3)
{
    // The order matters: the camera exists before the driver is configured for it, and the view is
    // up before anything is acquired. NIMAGES bounds the run, so the acquisition ends by itself
    // and the last array stays the current one.
    std::string out = ioc.run(std::string("simCameraAdd 5001 127.0.0.51 \"") + c.camera +
                              "\"\nkorvaneConfig KV1 5001 0 0 0 0 " + std::to_string(images) +
                              "\nparamSet KV1 KV_BAYER_CONVERT " + std::to_string(c.convert) +
                              "\nparamSet KV1 ACQ_TIME 0.005\nparamSet KV1 ACQ_PERIOD 0.01\n"
                              "paramSet KV1 IMAGE_MODE 1\nparamSet KV1 NIMAGES " +
                              std::to_string(images) + "\nliveView KV1 0");
    std::string url = viewUrl(out);
    // Not an ASSERT, which works only in functions returning void; callers check the URL again
    // before they depend on it.
    EXPECT_FALSE(url.empty()) << out;
    // Returns once the acquisition is over, so callers can compare shell and HTTP values without a
    // new frame coming in between.
    out = ioc.run("paramSet KV1 ACQUIRE 1\nacquireWait KV1 120");
    return url;
}

// Holds no state: it just turns each ImageCase row into a test of its own, and each test starts
// its own shell.
class LiveViewImages : public ::testing::TestWithParam<ImageCase> {};

// The snapshot decodes to the array's size and colour, and the status is the driver's.
TEST_P(LiveViewImages, SnapshotAndStatusShowTheDriversArray)
{
    const ImageCase &c = GetParam();
    IocSession ioc;
    ASSERT_TRUE(ioc.running());
    const std::string url = acquireAndView(ioc, c);
    ASSERT_FALSE(url.empty());
    // Each of these is read twice, through the shell and from the status JSON, and the two must
    // agree.
    const char *const numbers[] = {"ARRAY_COUNTER", "STATUS", "ACQ_TIME", "ACQ_PERIOD", "ARRAY_SIZE_X",
                                   "ARRAY_SIZE_Y",  "BITS_PER_PIXEL", "COLOR_MODE", "DATA_TYPE", "NIMAGES"};
    std::string gets;
    for (const char *p : numbers)
        gets += std::string("paramGet KV1 ") + p + "\n";
    gets += "paramGet KV1 STATUS_MESSAGE";
    // All the values come from one run() call, taken while the driver is idle.
    const std::string params = ioc.run(gets);

    // Taken before any picture is requested, so the encoded count checked at the end covers the
    // acquisition alone.
    HttpAnswer status = httpGet(url, "/status.json");
    ASSERT_EQ(status.status, 200) << status.body;
    EXPECT_EQ(status.header("Content-Type"), "application/json");
    const std::string driver = jsonRaw(status.body, "driver");
    for (const char *p : numbers) {
        SCOPED_TRACE(p);
        // A parameter missing from the shell's output reads as NaN, which equals nothing, so it
        // fails here even if the JSON lacks it too.
        EXPECT_EQ(jsonNumber(driver, p), paramNumber(params, p)) << params << "\n" << status.body;
    }
    EXPECT_EQ(jsonText(driver, "STATUS_MESSAGE"), paramText(params, "STATUS_MESSAGE"));
    EXPECT_EQ(jsonText(status.body, "statusMessage"), paramText(params, "STATUS_MESSAGE"));
    EXPECT_EQ(jsonText(status.body, "status"), "Idle");
    const std::string image = jsonRaw(status.body, "image");
    // With the acquisition over, the array the view shows last must be the one the driver counted
    // last.
    EXPECT_EQ(jsonNumber(image, "frame"), paramNumber(params, "ARRAY_COUNTER"));
    EXPECT_EQ(jsonNumber(image, "width"), paramNumber(params, "ARRAY_SIZE_X"));
    EXPECT_EQ(jsonNumber(image, "height"), paramNumber(params, "ARRAY_SIZE_Y"));
    EXPECT_EQ(jsonNumber(image, "bitsPerPixel"), paramNumber(params, "BITS_PER_PIXEL"));
    EXPECT_EQ(jsonText(image, "colorMode"), c.colorMode);

    HttpAnswer jpeg = httpGet(url, "/snapshot.jpg");
    ASSERT_EQ(jpeg.status, 200) << jpeg.body;
    EXPECT_EQ(jpeg.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(atof(jpeg.header("X-Frame").c_str()), paramNumber(params, "ARRAY_COUNTER"));
    DecodedJpeg d = decodeJpeg(jpeg.body);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, paramNumber(params, "ARRAY_SIZE_X"));
    EXPECT_EQ(d.height, paramNumber(params, "ARRAY_SIZE_Y"));
    EXPECT_EQ(d.components, c.components);
    if (c.red >= 0) {
        // The middle pixel: a flat picture keeps its colour (JPEG loses a little).
        const unsigned char *px = &d.pixels[(static_cast<size_t>(d.height / 2) * d.width + d.width / 2) * 3];
        // Pixels are read three bytes apart for grey pictures too, which is why the Mono rows give
        // their grey three times. In a 320 x 240 picture the middle pixel starts at (120 * 320 +
        // 160) * 3 = 115680.
        EXPECT_NEAR(px[0], c.red, 3);
        EXPECT_NEAR(px[1], c.green, 3);
        EXPECT_NEAR(px[2], c.blue, 3);
    }

    // The raw array, as tiffSave writes it.
    HttpAnswer tiff = httpGet(url, "/snapshot.tiff");
    ASSERT_EQ(tiff.status, 200) << tiff.body;
    EXPECT_EQ(tiff.header("Content-Type"), "image/tiff");
    ASSERT_GT(tiff.body.size(), 8u);
    // The signature of a little-endian TIFF. The length is given because the text ends in a zero
    // byte, at which a plain C string would stop.
    EXPECT_EQ(tiff.body.substr(0, 4), std::string("II*\0", 4));
    // An unconverted Bayer array has one sample a pixel although its JPEG has three components, so
    // components alone would not do. Bayer8Raw has 320 x 240 = 76800 samples, RGB1 three times as
    // many.
    const size_t samples = static_cast<size_t>(d.width) * d.height * (c.components == 3 && c.convert ? 3 : 1);
    // Data type 3 counts two bytes a sample: Bayer12RGB1 needs 160 x 120 x 3 x 2 = 115200 bytes.
    const size_t bytes = samples * (paramNumber(params, "DATA_TYPE") == 3 ? 2 : 1);
    // A lower bound, as the file holds its header and tags besides the samples.
    EXPECT_GE(tiff.body.size(), bytes);
    // The cast drops the fraction: to_string of a double would print 3 as 3.000000 and the search
    // would fail.
    EXPECT_NE(tiff.body.find("uniqueId=" + std::to_string(static_cast<int>(paramNumber(params, "ARRAY_COUNTER")))),
              std::string::npos);
    // Nothing was watching: nothing was encoded for viewers.
    EXPECT_EQ(jsonNumber(jsonRaw(status.body, "view"), "encoded"), 0);
}

// 12 bits in 16-bit samples: 2048 of 4095 shows mid grey, not the 8 of 255 a 16-bit scale
// would give. Bayer frames the driver did not convert are demosaiced by the view; RGB1, RGB2
// and RGB3 keep red, green and blue in place.
INSTANTIATE_TEST_SUITE_P(
    Formats, LiveViewImages,
    ::testing::Values(
        ImageCase{"Mono8", "sensor=Mono bits=8 width=320 height=240 pattern=flat:77", 0, "Mono", 1, 77, 77, 77},
        ImageCase{"Mono12", "sensor=Mono bits=12 format=Mono16 width=160 height=120 pattern=flat:2048", 0, "Mono", 1, 128, 128, 128},
        ImageCase{"Bayer8Raw", "sensor=Bayer bits=8 width=320 height=240 pattern=flat:200,100,40", 0, "Bayer", 3,
                  200, 100, 40},
        ImageCase{"Bayer12Raw", "sensor=Bayer bits=12 format=Bayer16 width=160 height=120 pattern=flat:3200,1600,640", 0, "Bayer",
                  3, 200, 100, 40},
        ImageCase{"RGB1", "sensor=Bayer bits=8 width=320 height=240 pattern=flat:200,100,40", 1, "RGB1", 3, 200, 100,
                  40},
        ImageCase{"RGB2", "sensor=Bayer bits=8 width=320 height=240 pattern=flat:200,100,40", 2, "RGB2", 3, 200, 100,
                  40},
        ImageCase{"RGB3", "sensor=Bayer bits=8 width=320 height=240 pattern=flat:200,100,40", 3, "RGB3", 3, 200, 100,
                  40},
        // The driver reports 24 bits for converted 16-bit frames too.
        ImageCase{"Bayer12RGB1", "sensor=Bayer bits=12 format=Bayer16 width=160 height=120 pattern=flat:3200,1600,640",
                  1, "RGB1", 3, 200, 100, 40},
        ImageCase{"Scene", "sensor=Bayer bits=8 width=640 height=480 pattern=scene", 0, "Bayer", 3, -1, -1, -1}),
    [](const ::testing::TestParamInfo<ImageCase> &info) { return std::string(info.param.name); });

// Unconverted Bayer (demosaiced by the view) and the driver's RGB1, RGB2 and RGB3 of the same
// scene show the same picture.
TEST(LiveViewColour, EveryLayoutOfOneSceneLooksTheSame)
{
    std::vector<DecodedJpeg> pictures;
    for (int convert = 0; convert <= 3; convert++) {
        SCOPED_TRACE(convert);
        // A new shell in each pass. It ends with the pass, so the next one can reuse the same
        // camera address and port name.
        IocSession ioc;
        // The name and colour mode stay empty and the colours -1, because acquireAndView reads
        // none of them.
        ImageCase c{"", "sensor=Bayer bits=8 width=320 height=240 pattern=scene", convert, "", 3, -1, -1, -1};
        // A single image, so that all four snapshots show the same frame of the scene.
        const std::string url = acquireAndView(ioc, c, 1);
        HttpAnswer jpeg = httpGet(url, "/snapshot.jpg");
        ASSERT_EQ(jpeg.status, 200) << jpeg.body;
        pictures.push_back(decodeJpeg(jpeg.body));
        ASSERT_TRUE(pictures.back().ok);
    }
    for (size_t i = 1; i < pictures.size(); i++) {
        // Must hold before the loop below, which indexes both pictures by the size of the first.
        ASSERT_EQ(pictures[i].pixels.size(), pictures[0].pixels.size());
        double diff = 0;
        for (size_t k = 0; k < pictures[0].pixels.size(); k++)
            diff += fabs(double(pictures[i].pixels[k]) - pictures[0].pixels[k]);
        // The mean difference per byte. At 320 x 240 x 3 = 230400 bytes the differences must add
        // up to less than 230400, which allows for small rounding but not for swapped channels.
        EXPECT_LT(diff / pictures[0].pixels.size(), 1.0) << "layout " << i << " differs from raw Bayer";
    }
}

// Ten clients that never read: every frame still reaches tiffSave and the driver's counts,
// the view sees every one, and it reports the pictures it could not send them.
TEST(LiveViewStalledClients, NeverHoldTheDriverUp)
{
    // A 1024 x 1024 scene is some 50 kB of JPEG a frame; 60 of them are far more than the
    // half MB the view's send buffer and a 4 kB receive window hold. So however fast the
    // machine, frames are skipped: by the encoder if it is slow, else by the stalled clients.
    const int images = 60;
    char dir[] = "/tmp/liveViewStalledXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    IocSession ioc;
    // The view and tiffSave are both started before the acquisition, so each can see all 60
    // frames.
    std::string out = ioc.run(std::string("simCameraAdd 5001 127.0.0.51 \"sensor=Bayer bits=8 width=1024 "
                                          "height=1024 pattern=scene\"\nkorvaneConfig KV1 5001 0 0 0 0 ") +
                              std::to_string(images) +
                              "\nparamSet KV1 ACQ_TIME 0.002\nparamSet KV1 ACQ_PERIOD 0.005\n"
                              "paramSet KV1 IMAGE_MODE 1\nparamSet KV1 NIMAGES " + std::to_string(images) +
                              "\nliveView KV1 0\ntiffSave KV1 " + dir + " s 1024");
    const std::string url = viewUrl(out);
    ASSERT_FALSE(url.empty()) << out;
    std::vector<int> stalled;
    for (int i = 0; i < 10; i++) {
        int fd = stalledStreamClient(viewPort(url));
        ASSERT_GE(fd, 0);
        // The descriptors stay open until the counts have been checked; closing one earlier would
        // end that client.
        stalled.push_back(fd);
    }
    // Until the view has taken all ten requests.
    std::string status;
    // Polls up to 600 times with 50 ms between, about 30 s. The last answer is kept, so the check
    // after the loop can print it.
    for (int i = 0; i < 600; i++) {
        status = httpGet(url, "/status.json").body;
        if (jsonNumber(jsonRaw(status, "view"), "streamClients") == 10)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(jsonNumber(jsonRaw(status, "view"), "streamClients"), 10) << status;

    // tiffSave is switched off in the same call, after the acquisition has ended, so that its
    // summary is part of the text checked below.
    out = ioc.run("paramSet KV1 ACQUIRE 1\nacquireWait KV1 300\nparamGet KV1 NIMAGES_COUNTER\n"
                  "paramGet KV1 KV_ARRAYS_DROPPED\ntiffSave KV1 off");
    EXPECT_EQ(paramNumber(out, "NIMAGES_COUNTER"), images) << out;
    // Stalled viewers must cost the driver nothing: no array dropped, and all of the images
    // counted and saved.
    EXPECT_EQ(paramNumber(out, "KV_ARRAYS_DROPPED"), 0) << out;
    EXPECT_NE(out.find(std::to_string(images) + " files written"), std::string::npos) << out;
    EXPECT_NE(out.find("0 dropped, 0 failed"), std::string::npos) << out;

    status = httpGet(url, "/status.json").body;
    const std::string view = jsonRaw(status, "view");
    EXPECT_EQ(jsonNumber(view, "received"), images) << status;
    EXPECT_GE(jsonNumber(view, "encoded"), 1) << status;
    // Each frame is counted once. Here inProgress matters, as the encoder may still be busy with
    // the last frame when the status is read.
    EXPECT_EQ(jsonNumber(view, "encoded") + jsonNumber(view, "skipped") + jsonNumber(view, "unwatched") +
                  jsonNumber(view, "failed") + jsonNumber(view, "inProgress"),
              images)
        << status;
    EXPECT_GT(jsonNumber(view, "skipped") + jsonNumber(view, "streamSkipped"), 0) << status;
    for (int fd : stalled)
        close(fd);
    // The summary printed on stopping must give the same number of frames as the status did.
    out = ioc.run("liveViewStop KV1");
    EXPECT_NE(out.find("liveView KV1: stopped; " + std::to_string(images) + " frames received"), std::string::npos)
        << out;
    std::string rm = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

// Read-only unless started with "controls"; bad or oversized requests change nothing.
TEST(LiveViewRequests, ControlsOnlyWhenAskedAndOnlyWithGoodValues)
{
    IocSession ioc;
    std::string out = ioc.run("simCameraAdd 5001 127.0.0.51 \"sensor=Mono width=64 height=48 pattern=ramp\"\n"
                              "korvaneConfig KV1 5001 0 0 0 0 4\nparamSet KV1 ACQ_TIME 0.01\n"
                              "paramSet KV1 ACQ_PERIOD 0.5\nliveView KV1 0");
    std::string url = viewUrl(out);
    ASSERT_FALSE(url.empty()) << out;
    HttpAnswer a = httpPost(url, "/control/acquire?value=1");
    EXPECT_EQ(a.status, 403);
    // The text is checked as well as the status, because a request without the control header gets
    // 403 too.
    EXPECT_NE(a.body.find("controls are off"), std::string::npos) << a.body;
    a = httpPost(url, "/control/exposure?seconds=0.2");
    EXPECT_EQ(a.status, 403);
    // The values are read before the view is restarted, so they show the effect of the two refused
    // requests.
    out = ioc.run("paramGet KV1 ACQUIRE\nparamGet KV1 ACQ_TIME\nliveViewStop KV1\nliveView KV1 0 127.0.0.1 controls");
    EXPECT_EQ(paramNumber(out, "ACQUIRE"), 0) << out;
    EXPECT_EQ(paramNumber(out, "ACQ_TIME"), 0.01) << out;
    // The restart with port 0 may have picked another port, so the old address must not be used
    // any more.
    url = viewUrl(out);
    ASSERT_FALSE(url.empty()) << out;

    // A request and the status it must get. A null path stands for longPath, and header says
    // whether the control header is sent.
    struct Refused {
        const char *what;
        const char *path;
        std::string body;
        bool header;
        int status;
    } refused[] = {
        {"no control header", "/control/exposure?seconds=0.2", "", false, 403},
        {"acquire not 0 or 1", "/control/acquire?value=yes", "", true, 400},
        {"acquire without value", "/control/acquire", "", true, 400},
        {"seconds not a number", "/control/exposure?seconds=abc", "", true, 400},
        {"seconds negative", "/control/exposure?seconds=-1", "", true, 400},
        {"seconds zero", "/control/period?seconds=0", "", true, 400},
        {"seconds not finite", "/control/exposure?seconds=inf", "", true, 400},
        {"seconds NaN", "/control/exposure?seconds=nan", "", true, 400},
        {"seconds too long", "/control/exposure?seconds=1e9", "", true, 400},
        {"seconds with trailing text", "/control/exposure?seconds=0.2s", "", true, 400},
        {"body too large", "/control/exposure?seconds=0.2", std::string(64 * 1024, 'x'), true, 413},
        {"address too long", nullptr, "", true, 414},
        {"unknown control", "/control/gain?seconds=0.2", "", true, 404},
    };
    // Built outside the table, which holds plain pointers; it has to live as long as the loop that
    // sends it.
    const std::string longPath = "/control/exposure?seconds=0.2&pad=" + std::string(20000, 'a');
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.what);
        a = httpPost(url, r.path ? r.path : longPath.c_str(), r.body, r.header);
        EXPECT_EQ(a.status, r.status) << a.body;
        EXPECT_FALSE(a.body.empty()); // says why
    }
    // Path and value are good and just the method is wrong, hence 405 and not 404.
    a = httpGet(url, "/control/acquire?value=1");
    EXPECT_EQ(a.status, 405);
    EXPECT_EQ(httpGet(url, "/no/such/page").status, 404);
    // Sent as raw text, since a normal HTTP client would not produce them: a line that is no
    // request, an unknown protocol version, and a header field of 9000 characters.
    for (const std::string &raw : {std::string("NONSENSE\r\n\r\n"), std::string("GET / HTTP/9.9\r\n\r\n"),
                                   "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n"}) {
        SCOPED_TRACE(raw.substr(0, 20));
        // The first 12 characters are the protocol and the status code, without the reason text.
        EXPECT_EQ(rawExchange(url, raw).substr(0, 12), "HTTP/1.1 400");
    }
    // Still the values of the setup, 0, 0.01 and 0.5, so no refused request got as far as the
    // driver.
    out = ioc.run("paramGet KV1 ACQUIRE\nparamGet KV1 ACQ_TIME\nparamGet KV1 ACQ_PERIOD");
    EXPECT_EQ(paramNumber(out, "ACQUIRE"), 0) << out;
    EXPECT_EQ(paramNumber(out, "ACQ_TIME"), 0.01) << out;
    EXPECT_EQ(paramNumber(out, "ACQ_PERIOD"), 0.5) << out;

    // Good values are written through the driver and read back.
    EXPECT_EQ(httpPost(url, "/control/exposure?seconds=0.02").status, 200);
    // This 0.25 and the 0.02 above differ from the setup and from the 0.2 of the refused requests,
    // so an old value cannot pass for the new one.
    EXPECT_EQ(httpPost(url, "/control/period?seconds=0.25").status, 200);
    out = ioc.run("paramGet KV1 ACQ_TIME\nparamGet KV1 ACQ_PERIOD");
    EXPECT_EQ(paramNumber(out, "ACQ_TIME"), 0.02) << out;
    EXPECT_EQ(paramNumber(out, "ACQ_PERIOD"), 0.25) << out;
    EXPECT_EQ(httpPost(url, "/control/acquire?value=1").status, 200);
    // The parameter is read through the shell as well, so the 200 alone is not taken as proof that
    // the driver got the value.
    out = ioc.run("paramWait KV1 ACQUIRE 1 30");
    EXPECT_NE(out.find("ACQUIRE = 1"), std::string::npos) << out;
    EXPECT_EQ(httpPost(url, "/control/acquire?value=0").status, 200);
    out = ioc.run("paramWait KV1 ACQUIRE 0 30");
    EXPECT_NE(out.find("ACQUIRE = 0"), std::string::npos) << out;
}

// The command's arguments: anything odd is refused and starts nothing.
TEST(LiveViewCommand, BadArgumentsAreRefused)
{
    char path[] = "/tmp/liveViewCmdXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // After two lines of setup each line yields one message, in the order of the list below. The
    // first liveViewStop comes after the refused starts, so its "not running" shows that none of
    // them left a view behind. The numeric address that cannot be listened on is from a block
    // reserved for documentation, so no interface should carry it.
    const std::string script =
        "simCameraAdd 5001 127.0.0.51 \"sensor=Mono width=64 height=48\"\n"
        "korvaneConfig KV1 5001 0 0 0 0 2\n"
        "liveView\n"
        "liveView NOPORT 0\n"
        "liveView KV1 abc\n"
        "liveView KV1 65536\n"
        "liveView KV1 -1\n"
        "liveView KV1 0 example.com\n"
        "liveView KV1 0 127.0.0.1 everything\n"
        "liveView KV1 0 192.0.2.1\n"
        "liveViewStop KV1\n"
        "liveView KV1 0\n"
        "liveView KV1 0\n"
        "liveViewStop\n"
        "liveViewStop\n";
    ASSERT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    close(fd);
    // Runs the whole script to its end, so all output is there before the checks begin.
    IocRun run = runIoc(path);
    unlink(path);
    const char *const expected[] = {
        "Usage: liveView PORT [HTTP_PORT] [ADDRESS] [controls]",
        "liveView: no port NOPORT",
        "liveView KV1: HTTP port \"abc\" is not a whole number from 0 to 65535; nothing started",
        "liveView KV1: HTTP port \"65536\" is not a whole number from 0 to 65535; nothing started",
        "liveView KV1: HTTP port \"-1\" is not a whole number from 0 to 65535; nothing started",
        "liveView KV1: address \"example.com\" is not a numeric IPv4 or IPv6 address; nothing started",
        "liveView KV1: unknown option \"everything\" (only \"controls\"); nothing started",
        "liveView KV1: cannot listen on 192.0.2.1",
        "liveView KV1: not running",
        "liveView KV1: open http://127.0.0.1:",
        "liveView KV1: already at http://127.0.0.1:",
        "liveView KV1: stopped; 0 frames received",
        "liveView: no view is running",
    };
    size_t at = 0;
    for (const char *e : expected) {
        // Each search starts where the last message was found, which checks the order too. A
        // missing message leaves that place unchanged, so the ones after it are still looked for.
        size_t found = run.output.find(e, at);
        EXPECT_NE(found, std::string::npos) << "missing, in order: " << e << "\n" << run.output;
        if (found != std::string::npos)
            at = found;
    }
    // A refused command must not make the shell end with an error.
    EXPECT_EQ(run.status, 0);
}

} // namespace
