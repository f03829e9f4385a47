// The page in headless Chromium, as a user sees it: a picture, and a frame counter that moves.
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "iocSession.h"
#include "textPattern.h"
#include "viewClient.h"

namespace {

const int windowWidth = 1024, windowHeight = 720;

std::string chromium()
{
    for (const char *p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (access(p, X_OK) == 0)
            return p;
    return "";
}

class Browser {
public:
    Browser()
    {
        char dir[] = "/tmp/liveViewBrowserXXXXXX";
        if (mkdtemp(dir))
            dir_ = dir;
    }
    ~Browser()
    {
        if (!dir_.empty()) {
            std::string rm = "rm -rf '" + dir_ + "'";
            if (system(rm.c_str()) != 0) {
            }
        }
    }
    // One headless run on a new, empty profile; what the action (a screenshot or the DOM)
    // gave. Bounded by timeout(1) against a hang.
    bool run(const std::string &action, const std::string &url, std::string *stdoutText, int n)
    {
        const std::string profile = dir_ + "/profile" + std::to_string(n);
        const std::string out = dir_ + "/out" + std::to_string(n) + ".txt";
        std::string cmd = "timeout 120 " + chromium() +
                          " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                          " --disable-component-update --disable-sync --user-data-dir='" + profile + "'" +
                          (geteuid() == 0 ? " --no-sandbox" : "") + " --window-size=" + std::to_string(windowWidth) +
                          "," + std::to_string(windowHeight) + " " + action + " '" + url + "' >'" + out +
                          "' 2>/dev/null";
        int rc = system(cmd.c_str());
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        if (stdoutText)
            *stdoutText = text.str();
        return rc == 0;
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// The frame number the page shows, from its DOM after its scripts ran.
int shownFrame(const std::string &dom)
{
    std::vector<std::string> m;
    return textpattern::search(dom, "id=\"frame\">([0-9]+)<", &m) ? std::stoi(m[1]) : -1;
}

TEST(LiveViewBrowser, PageShowsTheMovingPicture)
{
    if (chromium().empty())
        GTEST_SKIP() << "Debian's chromium is not installed (scripts/test.sh installs it when run as root)";
    IocSession ioc;
    std::string out = ioc.run("simCameraAdd 5001 127.0.0.51 \"sensor=Bayer bits=8 width=640 height=480 pattern=scene\"\n"
                              "korvaneConfig KV1 5001 0 0 0 0 4\nparamSet KV1 ACQ_TIME 0.01\n"
                              "paramSet KV1 ACQ_PERIOD 0.05\nparamSet KV1 IMAGE_MODE 2\nliveView KV1 0\n"
                              "paramSet KV1 ACQUIRE 1\nparamWait KV1 ARRAY_COUNTER 2 60");
    const std::string url = viewUrl(out);
    ASSERT_FALSE(url.empty()) << out;
    Browser browser;
    std::string dom1, dom2;
    ASSERT_TRUE(browser.run("--screenshot='" + browser.path("one.png") + "'", url, nullptr, 1));
    // Virtual time stands still while a fetch is pending, so the page's own updates are seen
    // however slow the machine: the picture it fetched replaced the first one, and the frame
    // number moved on from the one written into the page.
    ASSERT_TRUE(browser.run("--virtual-time-budget=2000 --dump-dom", url, &dom1, 2));
    const int first = shownFrame(dom1);
    ASSERT_GT(first, 0) << dom1;
    EXPECT_NE(dom1.find("id=\"live\" src=\"blob:"), std::string::npos) << "the page fetched no picture:\n" << dom1;
    std::vector<std::string> written;
    ASSERT_TRUE(textpattern::search(dom1, "const initial = \\{.*?\"frame\":([0-9]+)", &written)) << dom1;
    EXPECT_GT(first, std::stoi(written[1])) << "the page did not update itself";
    // Until the camera is past the frame that page showed.
    for (int i = 0; i < 1200; i++) {
        std::string status = httpGet(url, "/status.json").body;
        if (jsonNumber(jsonRaw(status, "image"), "frame") > first + 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(browser.run("--screenshot='" + browser.path("two.png") + "'", url, nullptr, 3));
    ASSERT_TRUE(browser.run("--dump-dom", url, &dom2, 4));
    EXPECT_GT(shownFrame(dom2), first) << dom2;

    cv::Mat one = cv::imread(browser.path("one.png"), cv::IMREAD_COLOR);
    cv::Mat two = cv::imread(browser.path("two.png"), cv::IMREAD_COLOR);
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    ASSERT_EQ(one.cols, windowWidth);
    ASSERT_GE(one.rows, 400);
    // The picture fills the area under the header: many colours, not the page's background.
    for (const cv::Mat *shot : {&one, &two}) {
        std::set<int> colours;
        for (int y = 100; y < shot->rows - 20; y += 7)
            for (int x = 100; x < shot->cols - 100; x += 7) {
                cv::Vec3b p = shot->at<cv::Vec3b>(y, x);
                colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
            }
        EXPECT_GT(colours.size(), 100u) << "the image area looks blank";
    }
    // The frame counter at the top left changed between the two screenshots.
    cv::Mat diff;
    cv::absdiff(one(cv::Rect(0, 0, 170, 34)), two(cv::Rect(0, 0, 170, 34)), diff);
    EXPECT_GT(cv::sum(diff)[0] + cv::sum(diff)[1] + cv::sum(diff)[2], 0) << "the frame counter did not move";
}

} // namespace
