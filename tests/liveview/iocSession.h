// korvane-ioc as a child process that a test talks to line by line while it runs.
#ifndef LIVE_VIEW_IOC_SESSION_H
#define LIVE_VIEW_IOC_SESSION_H

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class IocSession {
public:
    IocSession();
    // Sends "exit" and waits for the shell to end (kills it if it hangs).
    ~IocSession();
    bool running() const { return pid_ > 0; }
    // Runs shell lines and returns what they printed, up to a marker echoed after them.
    std::string run(const std::string &lines, int timeoutSeconds = 60);
    // Everything printed so far.
    std::string output();

private:
    void readLoop();
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::mutex mutex_;
    std::condition_variable grew_;
    std::string output_;
    bool ended_ = false;
    unsigned marker_ = 0;
    std::thread reader_;
};

// The number after "KEY = " in paramGet output, or NaN.
double paramNumber(const std::string &output, const std::string &drvInfo);
// The quoted text after "KEY = " in paramGet output.
std::string paramText(const std::string &output, const std::string &drvInfo);
// The http://127.0.0.1:PORT/ the liveView command printed, or empty.
std::string viewUrl(const std::string &output);

#endif
