#ifndef COFRIN_TESTS_SUPPORT_BOUNDEDRUN_H
#define COFRIN_TESTS_SUPPORT_BOUNDEDRUN_H

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace fb {

// What a bounded run gave: the exit status of `body` and the text it
// reported, or timedOut when it was still running after the time allowed.
struct BoundedRun {
    bool timedOut = false;
    int status = -1;
    std::string text;
};

// Runs `body` in a child process that SIGALRM ends after `seconds`, so that
// a call that waits for ever (an open of a FIFO) fails the test instead of
// hanging it. `body` returns the exit status and may fill in a text.
inline BoundedRun RunWithin(unsigned seconds, const std::function<int(std::string*)>& body) {
    BoundedRun run;
    int fds[2];
    fflush(nullptr);  // so the child does not write the parent's pending output
    if (pipe(fds) != 0) {
        return run;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(seconds);
        std::string text;
        int status = body(&text);
        (void)!write(fds[1], text.data(), text.size());
        _exit(status);
    }
    close(fds[1]);
    char buf[4096];
    for (ssize_t got; (got = read(fds[0], buf, sizeof(buf))) > 0;) {
        run.text.append(buf, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.timedOut = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace fb

#endif
