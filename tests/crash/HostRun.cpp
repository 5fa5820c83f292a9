/*
 * Starts a child process with stdout on a pipe and stderr in an unlinked temporary file, and
 * records how it ended. RunHost's loop waits in poll(), whose timeout serves both the overall
 * limit and the kill delay counted from "go". End of file on the pipe ends the loop; then the
 * child is reaped and its stderr read. CompileScript runs the compiler the same way, and
 * OperationsDone reads progress marks out of captured output.
 */
#include "HostRun.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

namespace crash {

namespace {

typedef std::chrono::steady_clock SteadyClock;

double SecondsSince(SteadyClock::time_point t) {
    return std::chrono::duration<double>(SteadyClock::now() - t).count();
}

std::string ReadAll(int fd) {
    std::string s;
    char buf[4096];
    // The child wrote through the same open file, so the shared offset stands after its output and
    // must go back to the start.
    lseek(fd, 0, SEEK_SET);
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

}  // namespace

// `started` stays false when the pipe, the temporary file or the fork fails. A failed chdir or
// exec happens in the child, so it shows as started with exit code 126 or 127.
HostResult RunHost(const HostCall& call) {
    HostResult r;
    int out[2];
    if (pipe(out) != 0) {
        return r;
    }
    char errPath[] = "/tmp/cofrin-host-stderr-XXXXXX";
    int errFd = mkstemp(errPath);
    if (errFd < 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    unlink(errPath);

    std::vector<std::string> argv = {call.host};
    argv.insert(argv.end(), call.args.begin(), call.args.end());
    std::vector<char*> cargv;
    // execv() takes mutable pointers; these point into `argv`, which must not change from here on.
    for (std::string& a : argv) {
        cargv.push_back(&a[0]);
    }
    cargv.push_back(nullptr);

    r.clockBefore = static_cast<int32_t>(time(nullptr));
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(errFd, 2);
        close(out[0]);
        close(out[1]);
        close(errFd);
        if (!call.workdir.empty() && chdir(call.workdir.c_str()) != 0) {
            // _exit() skips stdio's flush, so output buffered in the parent before the fork is not
            // written a second time.
            _exit(126);
        }
        for (const std::string& kv : call.env) {
            putenv(strdup(kv.c_str()));
        }
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    // With the parent's write end left open, read() would not report end of file after the child
    // exits.
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        close(errFd);
        return r;
    }
    r.started = true;

    SteadyClock::time_point begun = SteadyClock::now(), go;
    bool sawGo = false;
    for (;;) {
        int waitMs = -1;
        double limit = call.timeout - SecondsSince(begun);
        if (limit <= 0) {
            kill(pid, SIGKILL);
            r.hung = true;
            break;
        }
        // The added millisecond makes up for the truncation, so poll() does not wake just short of
        // the limit.
        waitMs = static_cast<int>(limit * 1000) + 1;
        if (sawGo && call.killAfterGo >= 0 && !r.killedByUs) {
            double left = call.killAfterGo - SecondsSince(go);
            if (left <= 0) {
                kill(pid, SIGKILL);
                // The loop goes on after this kill, so output still in the pipe is collected until
                // end of file.
                r.killedByUs = true;
                continue;
            }
            // poll() counts in milliseconds; finer delays are spun out.
            waitMs = left < 0.002 ? 0 : static_cast<int>(left * 1000);
        }
        struct pollfd p = {out[0], POLLIN, 0};
        int ready = poll(&p, 1, waitMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;
        }
        char buf[4096];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        r.out.append(buf, static_cast<size_t>(n));
        // Searching all output so far finds a "go" line split between two reads.
        if (!sawGo && r.out.find("go\n") != std::string::npos) {
            sawGo = true;
            go = SteadyClock::now();
        }
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.secondsAfterGo = sawGo ? SecondsSince(go) : 0;
    r.clockAfter = static_cast<int32_t>(time(nullptr));
    r.err = ReadAll(errFd);
    close(errFd);
    if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
        r.killedBySignal = r.signal == SIGKILL;
    } else if (WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
    }
    if (!r.killedBySignal) {
        r.killedByUs = false;  // it ended before the kill could land
    }
    return r;
}

bool CompileScript(const std::string& compiler, const std::vector<std::string>& includeDirs,
                   const std::string& source, const std::string& amx, std::string* errors) {
    HostCall call;
    call.host = compiler;
    call.args = {source};
    for (const std::string& dir : includeDirs) {
        call.args.push_back("-i");
        call.args.push_back(dir);
    }
    call.args.push_back("-o");
    call.args.push_back(amx);
    // A file left by an earlier compile would otherwise pass the access() test below.
    unlink(amx.c_str());
    HostResult r = RunHost(call);
    // Warnings make embryo_cc exit with 1; the scripts are written to have none.
    if (r.exitCode != 0 || access(amx.c_str(), R_OK) != 0) {
        *errors = r.out + r.err;
        return false;
    }
    return true;
}

size_t OperationsDone(const std::string& out) {
    size_t done = 0;
    size_t at = 0;
    while ((at = out.find('p', at)) != std::string::npos) {
        bool lineStart = at == 0 || out[at - 1] == '\n';
        size_t end = out.find('\n', at);
        // "p16\n" counts as 16, but a final "p1" cut off by a kill has no newline and is ignored,
        // as is the "p" inside "openfail".
        if (lineStart && end != std::string::npos) {
            char* stop = nullptr;
            unsigned long n = strtoul(out.c_str() + at + 1, &stop, 10);
            if (stop == out.c_str() + end && n > done) {
                done = n;
            }
        }
        at++;
    }
    return done;
}

}  // namespace crash
