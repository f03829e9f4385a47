// korvane-ioc run as a child process of a test, as a user runs it from a
// job: standard input /dev/null, its output and errors read back as one text.
#ifndef IOC_PROCESS_H
#define IOC_PROCESS_H

#include <string>
#include <vector>

struct IocRun {
    int status = -1; // the exit status; 128 + the signal that ended it
    std::string output;
};

struct IocRunOptions {
    std::string workingDirectory;         // empty: the test's own
    bool ownEnvironment = false;          // true: exactly environment, nothing inherited
    std::vector<std::string> environment; // NAME=value
    unsigned hangSeconds = 120;           // then the shell is killed; against a hang only
};

// Runs korvane-ioc on the script and waits for it to end.
IocRun runIoc(const std::string &script, const IocRunOptions &options = {});

#endif
