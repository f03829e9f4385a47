/*
 * Runs the KORVANE_IOC program as a child behind two pipes and picks values out of what it prints.
 * A reader thread appends the child's output to output_ under mutex_ and wakes waiters through
 * grew_. run() writes shell lines and an echo of a numbered marker, then waits for that marker in
 * the output that came after its start. The destructor ends the child first, which ends the output
 * and so lets the reader finish.
 */
#include "iocSession.h"
#include "textPattern.h"

#include <fcntl.h>
#include <math.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

IocSession::IocSession()
{
    int in[2], out[2];
    // The copies made by dup2 do not inherit the close-on-exec flag, so the child keeps just
    // descriptors 0, 1 and 2. If it kept in[1], closing in_ would never give it an end of input.
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    char *const argv[] = {const_cast<char *>(KORVANE_IOC), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        alarm(600); // against a hang only
        execv(KORVANE_IOC, argv);
        _exit(127);
    }
    close(in[0]);
    // While the parent held this write end, readLoop would never see the end of the output.
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (pid < 0) {
        close(in_);
        close(out_);
        return;
    }
    pid_ = pid;
    // Applies to the whole test process: a write to a child that has died then fails with an error
    // instead of killing the test.
    signal(SIGPIPE, SIG_IGN);
    reader_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "iocSessionRead");
        readLoop();
    });
}

IocSession::~IocSession()
{
    if (pid_ <= 0)
        return;
    const std::string bye = "exit\n";
    if (write(in_, bye.data(), bye.size()) < 0) {
    }
    close(in_);
    // Waits for the shell to end: its exit hooks stop the views and drivers.
    int status;
    // At most 1200 x 50 ms = 60 s. Once the child is reaped here, the next waitpid gives -1, not
    // 0, and the kill is skipped.
    for (int i = 0; i < 1200 && waitpid(pid_, &status, WNOHANG) == 0; i++)
        usleep(50000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    reader_.join();
    close(out_);
}

void IocSession::readLoop()
{
    char buf[4096];
    ssize_t n;
    while ((n = read(out_, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        output_.append(buf, static_cast<size_t>(n));
        grew_.notify_all();
    }
    std::lock_guard<std::mutex> guard(mutex_);
    ended_ = true;
    grew_.notify_all();
}

std::string IocSession::run(const std::string &lines, int timeoutSeconds)
{
    if (pid_ <= 0)
        return "(no shell)";
    std::string mark;
    size_t from;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        mark = "--- done " + std::to_string(++marker_) + " ---";
        from = output_.size();
    }
    std::string text = lines + "\necho \"" + mark + "\"\n";
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return "(the shell took no input)";
    // Waits for the marker's line itself (the shell echoes commands first).
    const std::string line = "\n" + mark + "\n";
    std::unique_lock<std::mutex> lock(mutex_);
    grew_.wait_for(lock, std::chrono::seconds(timeoutSeconds),
                   [&] { return ended_ || output_.find(line, from) != std::string::npos; });
    // Still npos after a timeout or the child's end; then everything printed since from is
    // returned.
    size_t end = output_.find(line, from);
    return output_.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::string IocSession::output()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return output_;
}

double paramNumber(const std::string &output, const std::string &drvInfo)
{
    std::vector<std::string> m;
    // Group 1 is the line start, so the number is group 2. The NaN for a missing key equals
    // nothing, itself included, so comparisons with it fail.
    if (!textpattern::search(output, "(^|\\n)" + drvInfo + " = (-?[0-9.eE+-]+)", &m))
        return NAN;
    return std::stod(m[2]);
}

std::string paramText(const std::string &output, const std::string &drvInfo)
{
    std::vector<std::string> m;
    return textpattern::search(output, "(^|\\n)" + drvInfo + " = \"([^\"]*)\"", &m) ? m[2] : "(none)";
}

std::string viewUrl(const std::string &output)
{
    std::vector<std::string> m;
    return textpattern::search(output, "open (http://127\\.0\\.0\\.1:[0-9]+/)", &m) ? m[1] : "";
}
