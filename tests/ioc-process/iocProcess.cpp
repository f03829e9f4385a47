/*
 * Runs the shell in a forked child whose output and errors share one pipe, reads that pipe to its
 * end, then collects the exit status. A failed pipe or fork returns the defaults: status -1 and no
 * output.
 */
#include "iocProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

IocRun runIoc(const std::string &script, const IocRunOptions &options)
{
    IocRun run;
    // Everything the child needs is made before the fork: it only execs.
    std::vector<char *> envp;
    for (const std::string &e : options.environment)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    char *const argv[] = {const_cast<char *>(KORVANE_IOC), const_cast<char *>(script.c_str()), nullptr};
    int out[2];
    if (pipe(out) != 0)
        return run;
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
            _exit(126);
        // A pending alarm survives execve, so SIGALRM ends a hung shell, reported as 128 + 14 =
        // 142. Zero sets no limit.
        alarm(options.hangSeconds);
        execve(KORVANE_IOC, argv, options.ownEnvironment ? envp.data() : environ);
        _exit(127);
    }
    // The parent has to drop its own write end, or read would never see end of file.
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return run;
    }
    char buf[4096];
    ssize_t n;
    // The pipe is drained before waitpid: a child blocked on a full pipe would never end.
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        run.output.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
