// Packed 10/12-bit formats and the receiving end's settings on the GigE
// Vision backend, against an aravis fake camera offering packed formats:
// the choice of format, frames reaching the host as 16-bit samples with
// their true depth, every stream setting reaching aravis (read back from
// aravis's own stream, or from the camera through a second connection),
// and the socket-buffer diagnosis.
#include "gigeTestSupport.h"
#include "packedFakeXml.h"

#include "PvApi.h"
#include "PvBackend.h"
#include "gigeStreamTuning.h"

#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <sched.h>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace gigetest;
using namespace std::chrono_literals;

namespace {

// Shared between the thread that runs the callback and the test body: the mutex guards the vector,
// and a test waits on the condition until enough frames are in it.
struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<tPvFrame> frames; // copies of the completed frames
};
// The callback receives nothing but the frame, so it finds its collector through this pointer. A
// capturing test points it at a local Done before capture() and resets it only after
// stopCapture().
Done *done = nullptr;

// Needs done to be set, as it is used unchecked. The frame's struct is copied, not its pixels:
// ImageBuffer in the copy still points into the fixture's memory_.
void onFrame(tPvFrame *frame)
{
    std::lock_guard<std::mutex> lock(done->mutex);
    done->frames.push_back(*frame);
    done->changed.notify_all();
}

class GigePacked : public ::testing::Test {
protected:
    void SetUp() override
    {
        GIGE_REQUIRE_PRIVATE_NETWORK();
        xml_ = gigenet::writePackedFakeXml(korvaneXml());
        ASSERT_FALSE(xml_.empty());
        // The fake must be up before the backend is selected for its address and initialised; the
        // number given here is the one PvCameraOpen asks for below.
        ASSERT_TRUE(fake("127.0.0.2", "888", xml_).started());
        std::string error;
        ASSERT_EQ(0, pvapi::selectBackend("gige", {"127.0.0.2"}, &error)) << error;
        ASSERT_EQ(ePvErrSuccess, PvInitialize());
        started_ = true;
        // Initialising does not mean the camera is already listed, so the list is polled until it
        // holds a camera; opening comes only after that.
        ASSERT_TRUE(waitFor([&] {
            tPvCameraInfoEx list[4];
            unsigned long seen = 0;
            return PvCameraListEx(list, 4, &seen, sizeof(tPvCameraInfoEx)) > 0;
        }));
        ASSERT_EQ(ePvErrSuccess, PvCameraOpen(888, ePvAccessMaster, &handle_));
        reader_ = std::make_unique<CameraReader>("127.0.0.2");
        ASSERT_TRUE(reader_->ok());
    }
    void TearDown() override
    {
        // Runs even when SetUp stopped early, so each step checks that its part was reached: the
        // handle is still null if opening never happened, and PvUnInitialize is called only after
        // a successful PvInitialize.
        if (handle_) {
            PvCaptureEnd(handle_);
            // The fake keeps its registers across sessions.
            PvAttrEnumSet(handle_, "PixelFormat", "Mono8");
            PvAttrUint32Set(handle_, "GevSCPD", 0);
            EXPECT_EQ(ePvErrSuccess, PvCameraClose(handle_));
        }
        // The reader's connection is dropped before fake.clear() takes away the camera it talks
        // to.
        reader_.reset();
        if (started_)
            PvUnInitialize();
        fake.clear();
        if (!xml_.empty())
            unlink(xml_.c_str());
        // The source is set for the whole process, not per camera, so a test that pointed it at
        // its own file must not leave it so for the next one.
        pvgige::setRmemMaxSource("/proc/sys/net/core/rmem_max");
    }
    tPvUint32 u(const char *name) { return attrUint32(handle_, name); }
    std::string e(const char *name) { return attrEnum(handle_, name); }
    std::string s(const char *name) { return attrString(handle_, name); }
    // Starts capturing into `count` buffers of `bytes`, acquisition running.
    void capture(int count, size_t bytes)
    {
        // The slots hold raw pointers into memory_, so both vectors are sized in full before the
        // first frame is queued, and neither may be resized while frames are queued.
        memory_.assign(count, std::vector<unsigned char>(bytes));
        slots_.assign(count, tPvFrame{});
        // The stream is opened and all buffers are queued before the camera starts, so the first
        // frames find somewhere to go.
        ASSERT_EQ(ePvErrSuccess, PvCaptureStart(handle_));
        for (int i = 0; i < count; i++) {
            slots_[i].ImageBuffer = memory_[i].data();
            slots_[i].ImageBufferSize = memory_[i].size();
            ASSERT_EQ(ePvErrSuccess, PvCaptureQueueFrame(handle_, &slots_[i], onFrame));
        }
        ASSERT_EQ(ePvErrSuccess, PvCommandRun(handle_, "AcquisitionStart"));
    }
    void stopCapture()
    {
        // The reverse of capture(): the camera stops sending first, then the queue is emptied,
        // then the stream is closed.
        EXPECT_EQ(ePvErrSuccess, PvCommandRun(handle_, "AcquisitionStop"));
        EXPECT_EQ(ePvErrSuccess, PvCaptureQueueClear(handle_));
        EXPECT_EQ(ePvErrSuccess, PvCaptureEnd(handle_));
    }
    FakeCameras fake;
    std::string xml_;
    tPvHandle handle_ = nullptr;
    bool started_ = false;
    std::unique_ptr<CameraReader> reader_;
    std::vector<std::vector<unsigned char>> memory_;
    std::vector<tPvFrame> slots_;
};

} // namespace

TEST_F(GigePacked, PvapiFormatsChooseThePackedTwinWhenPreferred)
{
    EXPECT_EQ(16u, u("SensorBits"));
    EXPECT_EQ(1u, u("StreamPackedPixels")) << "packed by default";
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(handle_, "PixelFormat", "Bayer16"));
    EXPECT_EQ("BayerRG12p", reader_->text("PixelFormat"));
    EXPECT_EQ("Bayer16", e("PixelFormat"));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Width", 64));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Height", 48));
    // 64 x 48 is 3072 pixels; at 12 bits each, packed, that is 4608 bytes on the wire, against
    // 6144 bytes once every sample takes two.
    EXPECT_EQ(64 * 48 * 3 / 2, reader_->integer("PayloadSize")) << "on the wire";
    EXPECT_EQ(64u * 48u * 2u, u("TotalBytesPerFrame")) << "what the host gets";

    // Changing the preference alone moves the camera to the other format, with no new write to
    // PixelFormat. The host's frame size stays at 6144 bytes because the samples are 16-bit either
    // way.
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "StreamPackedPixels", 0));
    EXPECT_EQ("BayerRG12", reader_->text("PixelFormat")) << "moved to the unpacked twin";
    EXPECT_EQ(64u * 48u * 2u, u("TotalBytesPerFrame"));
    // Going through Mono8 makes the next Bayer16 write choose afresh, which shows that the
    // preference, not just the last switch, decides.
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(handle_, "PixelFormat", "Mono8"));
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(handle_, "PixelFormat", "Bayer16"));
    EXPECT_EQ("BayerRG12", reader_->text("PixelFormat"));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "StreamPackedPixels", 1));
    EXPECT_EQ("BayerRG12p", reader_->text("PixelFormat"));
    // Only 0 and 1 are used as values here; a refused write must leave both the setting and the
    // camera's format as they were.
    EXPECT_EQ(ePvErrOutOfRange, PvAttrUint32Set(handle_, "StreamPackedPixels", 2));
    EXPECT_EQ(1u, u("StreamPackedPixels"));
    EXPECT_EQ("BayerRG12p", reader_->text("PixelFormat"));
    // A camera's own name still chooses exactly that format.
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(handle_, "PixelFormat", "Mono12Packed"));
    EXPECT_EQ("Mono12Packed", reader_->text("PixelFormat"));
    // Reading back gives the PvAPI name for the format, not the camera's name that was written.
    EXPECT_EQ("Mono16", e("PixelFormat"));
}

TEST_F(GigePacked, FramesArriveAs16BitSamplesWithTheirTrueDepth)
{
    Done d;
    done = &d;
    // Each row pairs the camera's format name with what the host must see: a 16-bit PvAPI format
    // in every case, and the depth the samples really have.
    const struct {
        const char *genicam;
        tPvImageFormat format;
        unsigned bits;
    } cases[] = {
        {"Mono12p", ePvFmtMono16, 12},     {"Mono12Packed", ePvFmtMono16, 12}, {"Mono10p", ePvFmtMono16, 10},
        {"Mono10Packed", ePvFmtMono16, 10}, {"BayerRG12p", ePvFmtBayer16, 12}, {"BayerRG12Packed", ePvFmtBayer16, 12},
        {"BayerRG10p", ePvFmtBayer16, 10},  {"Mono12", ePvFmtMono16, 12},      {"Mono16", ePvFmtMono16, 16},
    };
    // At two samples in 3 bytes the frame is 660 groups, at four samples in 5 bytes it is 330. A
    // 66-pixel row of Mono10p takes 82.5 bytes, so a row can end inside a byte and unpacking has
    // to run on across rows.
    const tPvUint32 width = 66, height = 20; // 1320 samples: whole groups of every packing
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Width", width));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Height", height));
    ASSERT_EQ(ePvErrSuccess, PvAttrFloat32Set(handle_, "FrameRate", 200.0f));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.genicam);
        ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(handle_, "PixelFormat", c.genicam));
        ASSERT_EQ(c.genicam, reader_->text("PixelFormat"));
        // The check at the end of the case is relative to this count, so frames of earlier cases
        // do not satisfy it.
        const tPvUint32 completedBefore = u("StatFramesCompleted");
        {
            // Frames of the previous case would otherwise satisfy the wait at once. The lock is
            // let go before capture(), since onFrame needs it.
            std::lock_guard<std::mutex> lock(d.mutex);
            d.frames.clear();
        }
        capture(4, width * height * 2);
        {
            std::unique_lock<std::mutex> lock(d.mutex);
            // The predicate covers frames that arrived before the wait began, and the lock is
            // released while waiting so that onFrame can add more.
            ASSERT_TRUE(d.changed.wait_for(lock, 30s, [&] { return d.frames.size() >= 4; }));
        }
        stopCapture();
        std::lock_guard<std::mutex> lock(d.mutex);
        for (size_t i = 0; i < 4; i++) {
            const tPvFrame &f = d.frames[i];
            EXPECT_EQ(ePvErrSuccess, f.Status) << "frame " << i;
            EXPECT_EQ(c.format, f.Format);
            // Format says only that samples are 16 bits wide; BitDepth is what tells a 10-bit
            // image from a 12-bit one.
            EXPECT_EQ(c.bits, f.BitDepth);
            EXPECT_EQ(width, f.Width);
            EXPECT_EQ(height, f.Height);
            EXPECT_EQ(width * height * 2u, f.ImageSize);
            if (c.format == ePvFmtBayer16) {
                EXPECT_EQ(ePvBayerRGGB, f.BayerPattern);
            }
        }
        EXPECT_GE(u("StatFramesCompleted"), completedBefore + 4);
    }
    done = nullptr;
}

TEST_F(GigePacked, ABufferTooSmallForTheUnpackedFrameIsRefused)
{
    Done d;
    done = &d;
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(handle_, "PixelFormat", "Mono12p"));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Width", 64));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Height", 16));
    // 64 x 16 x 3 / 2 is 1536 bytes, while the unpacked frame needs 2048. Queueing such a buffer
    // still succeeds, as capture() asserts; the refusal shows up in the completed frame.
    capture(2, 64 * 16 * 3 / 2); // holds the packed bytes, not the samples
    {
        std::unique_lock<std::mutex> lock(d.mutex);
        ASSERT_TRUE(d.changed.wait_for(lock, 30s, [&] { return d.frames.size() >= 2; }));
        for (const tPvFrame &f : d.frames) {
            // The frame comes back through the callback with an error and no image bytes, so a
            // caller waiting for it is not left hanging.
            EXPECT_EQ(ePvErrBufferTooSmall, f.Status);
            EXPECT_EQ(0u, f.ImageSize);
        }
    }
    stopCapture();
    done = nullptr;
}

TEST_F(GigePacked, EveryStreamSettingReachesAravis)
{
    Done d;
    done = &d;
    EXPECT_EQ("", s("StreamSettings")) << "no stream yet";
    // Set before the stream exists: applied when it opens.
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "StreamPacketTimeout", 5000));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "StreamPacketSocket", 0));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Width", 64));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Height", 16));
    capture(4, 64 * 16);
    std::string live = s("StreamSettings");
    EXPECT_NE(std::string::npos, live.find("packet-timeout 5000\n")) << live;
    EXPECT_NE(std::string::npos, live.find("packet-socket disabled\n")) << live;
    EXPECT_NE(std::string::npos, live.find("socket-buffer auto\n")) << live;
    // Set while it runs: aravis's stream holds each at once.
    const struct {
        const char *name;
        tPvUint32 value;
        // Text expected in StreamSettings. The closing newline pins the end of the value, so 7000
        // does not match 70000. The request ratio is set in percent and held as a fraction: 50
        // becomes 0.50.
        const char *aravis;
    } settings[] = {
        {"StreamSocketBuffer", 4000000, "socket-buffer fixed\nsocket-buffer-size 4000000\n"},
        {"StreamPacketTimeout", 7000, "packet-timeout 7000\n"},
        {"StreamInitialPacketTimeout", 3000, "initial-packet-timeout 3000\n"},
        {"StreamFrameRetention", 250000, "frame-retention 250000\n"},
        {"StreamPacketRequestRatio", 50, "packet-request-ratio 0.50\n"},
        {"StreamPacketResend", 0, "packet-resend never\n"},
        {"StreamSocketBuffer", 0, "socket-buffer auto\n"},
    };
    // Each setting is checked three ways: the write is accepted, PvAPI reads the same value back,
    // and aravis's own stream shows it.
    for (const auto &c : settings) {
        ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, c.name, c.value)) << c.name;
        EXPECT_EQ(c.value, u(c.name));
        live = s("StreamSettings");
        EXPECT_NE(std::string::npos, live.find(c.aravis)) << c.name << ":\n" << live;
    }
    // Resend on again, but no retries allowed: aravis does not resend.
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "StreamPacketResend", 1));
    EXPECT_NE(std::string::npos, s("StreamSettings").find("packet-resend always\n"));
    // Out of range: refused, nothing changes.
    EXPECT_EQ(ePvErrOutOfRange, PvAttrUint32Set(handle_, "StreamPacketTimeout", 10));
    EXPECT_EQ(ePvErrOutOfRange, PvAttrUint32Set(handle_, "StreamPacketRequestRatio", 201));
    EXPECT_EQ(7000u, u("StreamPacketTimeout"));
    EXPECT_NE(std::string::npos, s("StreamSettings").find("packet-timeout 7000\n"));
    // This attribute reports the system's limit and cannot be written, hence a different error
    // from that of a bad value.
    EXPECT_EQ(ePvErrAccessDenied, PvAttrUint32Set(handle_, "StreamRmemMax", 1));

    // Every counter aravis keeps, and the ones an operator acts on.
    {
        std::unique_lock<std::mutex> lock(d.mutex);
        ASSERT_TRUE(d.changed.wait_for(lock, 30s, [&] { return !d.frames.empty(); }));
    }
    const std::string stats = s("StreamStatistics");
    // The space after each name makes the match end where the counter's name ends.
    for (const char *n : {"n_completed_buffers", "n_failures", "n_underruns", "n_timeouts", "n_aborted",
                          "n_missing_frames", "n_size_mismatch_errors", "n_received_packets", "n_missing_packets",
                          "n_error_packets", "n_ignored_packets", "n_resend_requests", "n_resent_packets",
                          "n_resend_ratio_reached", "n_resend_disabled", "n_duplicated_packets",
                          "n_transferred_bytes", "n_ignored_bytes"})
        EXPECT_NE(std::string::npos, stats.find(std::string(n) + " ")) << n << " in\n" << stats;
    for (const char *n : {"StatFramesTimedOut", "StatFramesAborted", "StatFramesSizeMismatch", "StatPacketsIgnored",
                          "StatPacketsDuplicated", "StatResendRatioReached"})
        EXPECT_EQ(0u, u(n)) << n << " on a clean loopback link";
    stopCapture();
    done = nullptr;
}

TEST_F(GigePacked, PacketDelayReachesTheCamera)
{
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "GevSCPD", 1234));
    EXPECT_EQ(1234u, u("GevSCPD"));
    EXPECT_EQ(1234, reader_->integer("GevSCPD")) << "read by a second connection";
    // 0x80000000 is one more than the largest signed 32-bit value; the refused write must not
    // reach the camera.
    EXPECT_EQ(ePvErrOutOfRange, PvAttrUint32Set(handle_, "GevSCPD", 0x80000000u));
    EXPECT_EQ(1234, reader_->integer("GevSCPD"));
}

TEST_F(GigePacked, TheSocketBufferMessageComesWhenRmemMaxIsTooSmall)
{
    // mkstemp fills in the X's, so the path is a writable array. Only the file's name is needed,
    // and the descriptor is closed at once.
    char path[] = "/tmp/korvane-rmem-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Stands in for the kernel's limit. The temporary stream closes at the end of its statement,
    // so the value is in the file before the source is set.
    auto limit = [&](const char *value) {
        std::ofstream(path) << value << "\n";
        pvgige::setRmemMaxSource(path);
    };
    // A Mono8 frame of this size is 1048576 bytes. At 10 frames a second, 50 ms of stream is only
    // half a frame, so one whole frame is the larger need and the figure expected in the advice.
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Width", 1024));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Height", 1024));
    ASSERT_EQ(ePvErrSuccess, PvAttrEnumSet(handle_, "PixelFormat", "Mono8"));
    ASSERT_EQ(ePvErrSuccess, PvAttrFloat32Set(handle_, "FrameRate", 10.0f));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "StreamPacketSocket", 0));
    EXPECT_EQ("UDP socket", s("StreamReceiver"));

    limit("212992");
    EXPECT_EQ(212992u, u("StreamRmemMax"));
    EXPECT_EQ(212992u, u("StreamSocketBufferSize")) << "the kernel grants no more than rmem_max";
    const std::string advice = s("StreamBufferAdvice");
    EXPECT_NE(std::string::npos, advice.find("net.core.rmem_max is 212992 bytes")) << advice;
    EXPECT_NE(std::string::npos, advice.find("sysctl -w net.core.rmem_max=1048576")) << advice;

    limit("33554432");
    EXPECT_EQ("", s("StreamBufferAdvice"));
    EXPECT_EQ(1048576u, u("StreamSocketBufferSize")) << "one frame, aravis's automatic size";
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "StreamSocketBuffer", 4000000));
    EXPECT_EQ(4000000u, u("StreamSocketBufferSize"));

    // Fast small frames need 50 ms of the stream, more than one frame.
    ASSERT_EQ(ePvErrSuccess, PvAttrFloat32Set(handle_, "FrameRate", 400.0f));
    limit("4000000");
    // 400 frames a second for 50 ms is 20 frames, and 20 x 1048576 is 20971520, well above the
    // limit of 4000000.
    EXPECT_NE(std::string::npos, s("StreamBufferAdvice").find("sysctl -w net.core.rmem_max=20971520"));
    unlink(path);

    // A packet socket has no socket buffer to size (the tests run as root, who may open one).
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "StreamPacketSocket", 1));
    // Asking for a packet socket is not enough: without the permission the receiver stays on UDP,
    // so the expectation follows what the process may do.
    EXPECT_EQ(pvgige::packetSocketAllowed() ? "packet socket" : "UDP socket", s("StreamReceiver"));
    if (pvgige::packetSocketAllowed()) {
        EXPECT_EQ("", s("StreamBufferAdvice"));
        EXPECT_EQ(0u, u("StreamSocketBufferSize"));
    }
}

namespace {

// The scheduling policy of every thread of this process with that name.
std::vector<int> policiesOf(const std::string &name)
{
    std::vector<int> out;
    // Linux lists each thread of the process here as a directory named by its thread id, which
    // sched_getscheduler accepts.
    DIR *dir = opendir("/proc/self/task");
    if (!dir)
        return out;
    while (dirent *d = readdir(dir)) {
        if (d->d_name[0] == '.')
            continue;
        // A thread that ends during the scan leaves comm unreadable; the name is then empty and
        // does not match.
        std::ifstream comm(std::string("/proc/self/task/") + d->d_name + "/comm");
        std::string n;
        std::getline(comm, n);
        if (n == name)
            out.push_back(sched_getscheduler(std::atoi(d->d_name)));
    }
    closedir(dir);
    return out;
}

} // namespace

TEST_F(GigePacked, TheReceiveThreadTakesThePriorityWhereTheProcessMay)
{
    Done d;
    done = &d;
    EXPECT_EQ(0u, u("StreamThreadPriority"));
    // Set before capture(), because the receive thread starts with the stream.
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "StreamThreadPriority", 10));
    // Linux real-time priorities end at 99.
    EXPECT_EQ(ePvErrOutOfRange, PvAttrUint32Set(handle_, "StreamThreadPriority", 100));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Width", 64));
    ASSERT_EQ(ePvErrSuccess, PvAttrUint32Set(handle_, "Height", 16));
    capture(4, 64 * 16);
    const std::string outcome = s("StreamThreadScheduling");
    const std::vector<int> policies = policiesOf("arv_gv_stream");
    ASSERT_EQ(1u, policies.size()) << "one aravis receive thread";
    // Whether real-time scheduling is granted depends on the process's rights, so both outcomes
    // pass, provided the reported text agrees with the policy the kernel shows.
    if (outcome.rfind("SCHED_FIFO", 0) == 0) {
        EXPECT_EQ(SCHED_FIFO, policies[0]) << outcome;
    } else {
        EXPECT_NE(std::string::npos, outcome.find("not permitted")) << outcome;
        EXPECT_EQ(SCHED_OTHER, policies[0]);
    }
    EXPECT_EQ(SCHED_OTHER, sched_getscheduler(0)) << "the opening thread is back at normal scheduling";
    // A clear restarts aravis's thread, from the pump: it inherits the same.
    ASSERT_EQ(ePvErrSuccess, PvCaptureQueueClear(handle_));
    ASSERT_EQ(ePvErrSuccess, PvCaptureQueueFrame(handle_, &slots_[0], onFrame));
    // The restarted thread may not be there or carry its name yet, so its policy is read only once
    // exactly one such thread is found.
    ASSERT_TRUE(waitFor([&] { return policiesOf("arv_gv_stream").size() == 1; }));
    EXPECT_EQ(policies[0], policiesOf("arv_gv_stream")[0]);
    stopCapture();
    done = nullptr;
}
