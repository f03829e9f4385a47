// The GigE Vision backend on a lossy link: nftables, inside the test's own
// network namespace, drops a random share of the fake camera's stream or
// control packets at the input hook, as a bad cable or switch would, for a
// stream of 20 s with the driver's default two frames queued. The fake
// camera does not answer resend requests, so a frame that lost a packet is
// a bad frame for good.
#include "gigeTestSupport.h"

#include "PvApi.h"
#include "PvBackend.h"
#include "gigeStream.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace gigetest;
using namespace std::chrono_literals;

namespace {

constexpr unsigned long cameraId = 6060;
constexpr int width = 256, height = 64; // about a dozen packets a frame
constexpr auto streamFor = 20s;

// The nftables table of this test, in this namespace only.
bool nft(const std::string &commands)
{
    std::string line = "nft -f - >/dev/null 2>&1 <<'EOF'\n" + commands + "\nEOF\n";
    return std::system(line.c_str()) == 0;
}

bool haveNft() { return std::system("command -v nft >/dev/null 2>&1") == 0; }

// Packets the rule counted (the first "counter packets N" of the chain's listing).
uint64_t nftCounter(const char *comment)
{
    std::string command = std::string("nft list ruleset 2>/dev/null | grep 'comment \"") + comment + "\"'";
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return 0;
    char line[512] = "";
    uint64_t n = 0;
    if (std::fgets(line, sizeof line, p))
        if (const char *at = std::strstr(line, "packets "))
            n = std::strtoull(at + 8, nullptr, 10);
    pclose(p);
    return n;
}

// GVSP is neither to nor from the control port; GVCP answers come from it.
// Stream packets are dropped as lo sends them (netdev egress): aravis,
// running as root, receives the stream on a packet socket, which sees a
// packet before the input hook would drop it; dropped there, the packet is
// gone for every receiver, as on a bad cable, and the sender is not told.
// Control answers are dropped at the input hook.
std::string lossRules(int streamPercent, int controlPercent)
{
    std::string r = "table netdev korvanetest {\n chain egress {\n  type filter hook egress device \"lo\" priority 0;\n";
    r += "  udp sport != 3956 udp dport != 3956 counter comment \"stream\"\n";
    if (streamPercent > 0)
        r += "  udp sport != 3956 udp dport != 3956 numgen random mod 100 < " + std::to_string(streamPercent) +
             " counter drop comment \"stream-dropped\"\n";
    r += " }\n}\ntable inet korvanetest {\n chain input {\n  type filter hook input priority 0;\n";
    if (controlPercent > 0)
        r += "  udp sport 3956 numgen random mod 100 < " + std::to_string(controlPercent) +
             " counter drop comment \"control-dropped\"\n";
    return r + " }\n}\n";
}

void removeRules()
{
    nft("delete table netdev korvanetest");
    nft("delete table inet korvanetest");
}

std::atomic<int> removals{0};

void onRemove(void *, tPvInterface, tPvLinkEvent event, unsigned long id)
{
    if (event == ePvLinkRemove && id == cameraId)
        removals++;
}

// Frames handed back, requeued at once as the driver does, with what each held.
struct Stream {
    tPvHandle handle = nullptr;
    std::atomic<bool> requeue{true};
    std::mutex mutex;
    std::map<int, int> statuses;
    std::vector<uint32_t> ids; // block ids of the good and bad frames, in order
    int badDimensions = 0;     // a good frame without a proper image
    std::atomic<int> total{0};
    std::atomic<int> frames{0}; // good and bad ones
};

Stream *current = nullptr;

void onFrame(tPvFrame *f)
{
    Stream &s = *current;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.statuses[f->Status]++;
        if (f->Status == ePvErrSuccess || f->Status == ePvErrDataMissing) {
            s.ids.push_back(f->FrameCount);
            s.frames++;
        }
        if (f->Status == ePvErrSuccess && (f->Width != width || f->Height != height || f->ImageSize == 0))
            s.badDimensions++;
    }
    s.total++;
    if (s.requeue && f->Status != ePvErrCancelled && f->Status != ePvErrUnplugged)
        PvCaptureQueueFrame(s.handle, f, onFrame);
}

// Frames from the oldest to the newest id seen, both included, and whether
// any id came twice. 16-bit ids run 1..65535 and wrap to 1; frames may come
// a little out of order (one that lost packets is given up on late).
uint64_t framesSpanned(const std::vector<uint32_t> &ids, bool *repeated)
{
    std::vector<int64_t> unwrapped;
    int64_t last = 0;
    for (size_t i = 0; i < ids.size(); i++) {
        int64_t v = ids[i];
        if (i > 0) {
            int64_t base = last - (last - 1) % 0xffff; // the start of last's lap
            v = base + (int64_t(ids[i]) - 1);
            if (v - last > 0x8000)
                v -= 0xffff;
            else if (last - v > 0x8000)
                v += 0xffff;
        }
        unwrapped.push_back(v);
        last = v;
    }
    std::sort(unwrapped.begin(), unwrapped.end());
    *repeated = std::adjacent_find(unwrapped.begin(), unwrapped.end()) != unwrapped.end();
    return unwrapped.empty() ? 0 : uint64_t(unwrapped.back() - unwrapped.front() + 1);
}

struct Loss {
    const char *name;
    int streamPercent, controlPercent;
};

void PrintTo(const Loss &l, std::ostream *os) { *os << l.name; }

class GigeLoss : public ::testing::TestWithParam<Loss> {
protected:
    void SetUp() override
    {
        GIGE_REQUIRE_PRIVATE_NETWORK();
        if (!haveNft())
            GTEST_SKIP() << "nft (Debian nftables) is not installed";
    }
    void TearDown() override
    {
        removeRules();
        if (handle_)
            PvCameraClose(handle_);
        if (started_) {
            PvLinkCallbackUnRegister(onRemove, ePvLinkRemove);
            PvUnInitialize();
        }
        current = nullptr;
        fake.clear();
    }
    FakeCameras fake;
    tPvHandle handle_ = nullptr;
    bool started_ = false;
};

TEST_P(GigeLoss, TheStreamGoesOnAndEveryFrameIsCountedOnce)
{
    const Loss loss = GetParam();
    FakeCamera &camera = fake("127.0.0.2", std::to_string(cameraId), korvaneXml());
    ASSERT_TRUE(camera.started());
    std::string error;
    ASSERT_EQ(0, pvapi::selectBackend("gige", {"127.0.0.2"}, &error)) << error;
    ASSERT_EQ(ePvErrSuccess, PvInitialize());
    started_ = true;
    removals = 0;
    ASSERT_EQ(ePvErrSuccess, PvLinkCallbackRegister(onRemove, ePvLinkRemove, nullptr));
    tPvCameraInfoEx info;
    ASSERT_TRUE(waitFor([&] { return PvCameraInfoEx(cameraId, &info, sizeof info) == ePvErrSuccess; }));
    ASSERT_EQ(ePvErrSuccess, PvCameraOpen(cameraId, ePvAccessMaster, &handle_));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Width", width));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Height", height));
    ASSERT_EQ(ePvErrSuccess, PvAttrFloat32Set(handle_, "FrameRate", 100.0f));
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(handle_, "AcquisitionMode", "Continuous"));
    ASSERT_EQ(ePvErrSuccess, PvCaptureStart(handle_));

    Stream s;
    s.handle = handle_;
    current = &s;
    std::vector<std::vector<unsigned char>> memory(2, std::vector<unsigned char>(width * height));
    std::vector<tPvFrame> slot(2);
    auto queueAll = [&] {
        for (size_t i = 0; i < slot.size(); i++) {
            slot[i] = tPvFrame{};
            slot[i].ImageBuffer = memory[i].data();
            slot[i].ImageBufferSize = memory[i].size();
            ASSERT_EQ(ePvErrSuccess, PvCaptureQueueFrame(handle_, &slot[i], onFrame));
        }
    };
    ASSERT_TRUE(nft(lossRules(loss.streamPercent, loss.controlPercent)));
    queueAll();
    ASSERT_EQ(ePvErrSuccess, PvCommandRun(handle_, "AcquisitionStart"));

    // Frames keep coming the whole time; the camera stays reachable.
    auto end = std::chrono::steady_clock::now() + streamFor;
    int controlFailures = 0;
    while (std::chrono::steady_clock::now() < end) {
        int before = s.total;
        ASSERT_TRUE(waitFor([&] { return s.total > before + 10; }, 10s)) << "the stream stopped";
        tPvUint32 w = 0;
        if (PvAttrUint32Get(handle_, "Width", &w) != ePvErrSuccess || w != width)
            controlFailures++;
        if (PvAttrFloat32Set(handle_, "FrameRate", 100.0f) != ePvErrSuccess)
            controlFailures++;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(0, controlFailures) << "requests to a camera that answers most of them succeed";
    ASSERT_EQ(ePvErrSuccess, PvCommandRun(handle_, "AcquisitionStop"));
    // Until the last frames, given up late, are in: none waits for a slot at the clear.
    auto quiet = [&] {
        return waitFor([&] {
            int n = s.frames;
            std::this_thread::sleep_for(300ms);
            return s.frames == n;
        });
    };
    ASSERT_TRUE(quiet());
    s.requeue = false;
    ASSERT_EQ(ePvErrSuccess, PvCaptureQueueClear(handle_));
    tPvUint32 completed = 0, dropped = 0, missed = 0, received = 0;
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Get(handle_, "StatFramesCompleted", &completed));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Get(handle_, "StatFramesDropped", &dropped));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Get(handle_, "StatPacketsMissed", &missed));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Get(handle_, "StatPacketsReceived", &received));
    uint64_t streamPackets = nftCounter("stream");
    uint64_t streamDropped = loss.streamPercent ? nftCounter("stream-dropped") : 0;
    uint64_t controlDropped = loss.controlPercent ? nftCounter("control-dropped") : 0;
    removeRules();

    {
        std::lock_guard<std::mutex> lock(s.mutex);
        int good = s.statuses[ePvErrSuccess], bad = s.statuses[ePvErrDataMissing];
        EXPECT_EQ(0, removals.load()) << "no link loss the camera did not have";
        EXPECT_EQ(0, s.statuses[ePvErrUnplugged]);
        EXPECT_EQ(0, s.badDimensions) << "a good frame has the image asked for";
        // Frames that completed while the clear ran come back cancelled.
        EXPECT_LE(unsigned(good), completed);
        EXPECT_LE(completed, unsigned(good) + 2);
        // Every frame the camera sent is delivered, bad, or dropped, once.
        bool repeated = false;
        EXPECT_EQ(framesSpanned(s.ids, &repeated), uint64_t(good) + bad + dropped)
            << good << " good, " << bad << " bad, " << dropped << " dropped";
        EXPECT_FALSE(repeated) << "no frame is handed back twice";
        EXPECT_GT(good, 100);
        if (loss.streamPercent > 0) {
            EXPECT_GT(bad, 0);
            EXPECT_GT(streamDropped, 0u);
        } else {
            EXPECT_EQ(0, bad) << "the stream itself loses nothing";
        }
        if (loss.controlPercent > 0) {
            EXPECT_GT(controlDropped, 0u);
        }
    }
    // aravis counts no packet that did not arrive, and misses none that was
    // lost (it counts more when it gives up a frame whose trailer was lost);
    // slack for the frames under way at the ends and the counters' sampling.
    const uint64_t slack = 300;
    EXPECT_LE(received, streamPackets - streamDropped + slack);
    EXPECT_GE(missed + slack, streamDropped);
    if (loss.streamPercent == 0) {
        EXPECT_EQ(0u, missed);
    }

    // A counted acquisition ends with its count, lost packets or not.
    const int count = 40;
    s.requeue = true;
    ASSERT_TRUE(nft(lossRules(loss.streamPercent, loss.controlPercent)));
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(handle_, "AcquisitionMode", "MultiFrame"));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "AcquisitionFrameCount", count));
    queueAll();
    // Frames of the stopped acquisition that lost packets are given up late:
    // the count starts once they are in.
    ASSERT_TRUE(quiet());
    auto counter = [&](const char *name) {
        tPvUint32 value = 0;
        PvAttrUint32Get(handle_, name, &value);
        return long(value);
    };
    const int before = s.frames;
    const long droppedBefore = counter("StatFramesDropped"), completedBefore = counter("StatFramesCompleted");
    ASSERT_EQ(ePvErrSuccess, PvCommandRun(handle_, "AcquisitionStart"));
    ASSERT_TRUE(waitFor([&] { return s.frames >= before + count; })) << [&] {
        std::lock_guard<std::mutex> lock(s.mutex);
        std::string text = std::to_string(s.frames - before) + " of " + std::to_string(count) + " frames; " +
                           std::to_string(counter("StatFramesCompleted") - completedBefore) + " completed and " +
                           std::to_string(counter("StatFramesDropped") - droppedBefore) + " dropped meanwhile; ids:";
        for (size_t i = s.ids.size() > size_t(count) ? s.ids.size() - count : 0; i < s.ids.size(); i++)
            text += " " + std::to_string(s.ids[i]);
        text += "; statuses:";
        for (const auto &st : s.statuses)
            text += " " + std::to_string(st.first) + "x" + std::to_string(st.second);
        return text;
    }();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(before + count, s.frames.load()) << "no frame beyond the count";
    s.requeue = false;
    ASSERT_EQ(ePvErrSuccess, PvCaptureQueueClear(handle_));
    ASSERT_EQ(ePvErrSuccess, PvCaptureEnd(handle_));
    PvAttrEnumSet(handle_, "AcquisitionMode", "Continuous"); // the fake keeps it across sessions
    EXPECT_EQ(0, removals.load());

    // aravis's own count of failed frames is ours and the late fragments of
    // frames it had given up (which are not frames), but for the few past
    // the count or still waiting in a spare buffer at a clear.
    pvgige::StreamCounters totals = pvgige::GigeStream::endedTotals();
    EXPECT_LE(totals.framesBad + totals.fragments, totals.aravisFailures);
    EXPECT_LE(totals.aravisFailures, totals.framesBad + totals.fragments + 40);
}

INSTANTIATE_TEST_SUITE_P(Link, GigeLoss,
                         ::testing::Values(Loss{"Stream1Percent", 1, 0}, Loss{"Stream10Percent", 10, 0},
                                           Loss{"Control5Percent", 0, 5}),
                         [](const ::testing::TestParamInfo<Loss> &i) { return std::string(i.param.name); });

} // namespace
