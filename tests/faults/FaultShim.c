/* An LD_PRELOAD shim that makes one chosen file operation fail, or ends the
 * process at it, to show what the module leaves on disk when the C library
 * lets it down.
 *
 * Only files whose path contains COFRIN_FAULT_MATCH are watched: streams
 * opened with fopen and descriptors opened with open on such a path, and
 * rename, link and unlink of such a path. The 64-bit-offset forms the module calls
 * (fopen64, open64, ftruncate64) count as the plain ones. Calls on anything else pass straight
 * through and are not counted, so the host's own output never shifts k.
 *
 * Environment:
 *   COFRIN_FAULT_MATCH   path substring that selects the watched files
 *   COFRIN_FAULT_OP      the operation to count: fopen fwrite fclose fflush
 *                        fsync rename unlink ftruncate link (fwrite counts
 *                        fwrite_unlocked too)
 *   COFRIN_FAULT_AT      k: act on the k-th watched call of that operation
 *   COFRIN_FAULT_ACTION  fail    the k-th call fails (the default)
 *                        sticky  the disk is full from the k-th call on: that
 *                                call, every later one of that operation,
 *                                and every later fwrite, fflush, fclose and
 *                                fsync fail
 *                        kill    SIGKILL just before the k-th call
 *                        killafter SIGKILL just after the k-th call returns
 *   COFRIN_FAULT_ERRNO   ENOSPC (default) or EIO, the errno a failure sets
 *   COFRIN_FAULT_REPORT  file to append to: "fired <op> <path>" at once for
 *                        every call that fails or kills, and at a normal exit
 *                        "<op> <count>" for every operation
 *
 * A failing call does what the C library does when the disk refuses: fopen
 * returns null; fwrite writes nothing, returns 0 and sets the stream's error
 * flag; fflush returns EOF and leaves the buffer as it was; fclose throws
 * the unwritten buffer away, closes the stream and returns EOF; fsync,
 * rename, unlink, ftruncate and link return -1 and change nothing.
 */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* glibc makes it a macro in optimised C; the shim defines the function. */
#undef fwrite_unlocked

enum Op {
    OP_FOPEN,
    OP_FWRITE,
    OP_FCLOSE,
    OP_FFLUSH,
    OP_FSYNC,
    OP_RENAME,
    OP_UNLINK,
    OP_FTRUNCATE,
    OP_LINK,
    OP_COUNT
};
static const char* const kOpNames[OP_COUNT] = {"fopen",  "fwrite", "fclose",    "fflush", "fsync",
                                               "rename", "unlink", "ftruncate", "link"};

enum Action { ACT_NONE, ACT_FAIL, ACT_STICKY, ACT_KILL, ACT_KILL_AFTER };

static struct {
    int ready;
    const char* match;
    int op;
    long at;
    int action;
    int err;
    const char* report;
    long counts[OP_COUNT];
    int full; /* sticky: the k-th call has come */
} g;

/* Watched streams and descriptors with their paths; the module holds only a
 * few at a time. */
#define kMaxWatched 64
#define kMaxPath 512
static FILE* g_Streams[kMaxWatched];
static char g_StreamPaths[kMaxWatched][kMaxPath];
static int g_Fds[kMaxWatched];
static char g_FdPaths[kMaxWatched][kMaxPath];
static int g_Nfds;

static FILE* (*real_fopen)(const char*, const char*);
static size_t (*real_fwrite)(const void*, size_t, size_t, FILE*);
static size_t (*real_fwrite_unlocked)(const void*, size_t, size_t, FILE*);
static int (*real_fclose)(FILE*);
static int (*real_fflush)(FILE*);
static int (*real_fsync)(int);
static int (*real_rename)(const char*, const char*);
static int (*real_unlink)(const char*);
static int (*real_link)(const char*, const char*);
static int (*real_ftruncate)(int, off_t);
static int (*real_open)(const char*, int, ...);
static FILE* (*real_fopen64)(const char*, const char*);
static int (*real_ftruncate64)(int, off64_t);
static int (*real_open64)(const char*, int, ...);
static int (*real_close)(int);

static void Setup(void) {
    if (g.ready) {
        return;
    }
    real_fopen = dlsym(RTLD_NEXT, "fopen");
    real_fwrite = dlsym(RTLD_NEXT, "fwrite");
    real_fwrite_unlocked = dlsym(RTLD_NEXT, "fwrite_unlocked");
    real_fclose = dlsym(RTLD_NEXT, "fclose");
    real_fflush = dlsym(RTLD_NEXT, "fflush");
    real_fsync = dlsym(RTLD_NEXT, "fsync");
    real_rename = dlsym(RTLD_NEXT, "rename");
    real_unlink = dlsym(RTLD_NEXT, "unlink");
    real_link = dlsym(RTLD_NEXT, "link");
    real_ftruncate = dlsym(RTLD_NEXT, "ftruncate");
    real_open = dlsym(RTLD_NEXT, "open");
    real_fopen64 = dlsym(RTLD_NEXT, "fopen64");
    real_ftruncate64 = dlsym(RTLD_NEXT, "ftruncate64");
    real_open64 = dlsym(RTLD_NEXT, "open64");
    real_close = dlsym(RTLD_NEXT, "close");

    g.match = getenv("COFRIN_FAULT_MATCH");
    g.op = -1;
    const char* op = getenv("COFRIN_FAULT_OP");
    for (int i = 0; op && i < OP_COUNT; i++) {
        if (strcmp(op, kOpNames[i]) == 0) {
            g.op = i;
        }
    }
    const char* at = getenv("COFRIN_FAULT_AT");
    g.at = at ? atol(at) : 0;
    const char* action = getenv("COFRIN_FAULT_ACTION");
    g.action = ACT_FAIL;
    if (action && strcmp(action, "sticky") == 0) {
        g.action = ACT_STICKY;
    } else if (action && strcmp(action, "kill") == 0) {
        g.action = ACT_KILL;
    } else if (action && strcmp(action, "killafter") == 0) {
        g.action = ACT_KILL_AFTER;
    }
    if (g.op < 0 || g.at <= 0) {
        g.action = ACT_NONE;
    }
    const char* err = getenv("COFRIN_FAULT_ERRNO");
    g.err = err && strcmp(err, "EIO") == 0 ? EIO : ENOSPC;
    g.report = getenv("COFRIN_FAULT_REPORT");
    g.ready = 1;
}

static int Matches(const char* path) {
    return g.match && *g.match && path && strstr(path, g.match) != NULL;
}

static int IsWatchedStream(FILE* fp) {
    for (int i = 0; fp && i < kMaxWatched; i++) {
        if (g_Streams[i] == fp) {
            return 1;
        }
    }
    return 0;
}

static void WatchStream(FILE* fp, const char* path) {
    for (int i = 0; i < kMaxWatched; i++) {
        if (!g_Streams[i]) {
            g_Streams[i] = fp;
            snprintf(g_StreamPaths[i], kMaxPath, "%s", path);
            return;
        }
    }
}

static const char* StreamPath(FILE* fp) {
    for (int i = 0; i < kMaxWatched; i++) {
        if (g_Streams[i] == fp) {
            return g_StreamPaths[i];
        }
    }
    return "?";
}

static const char* FdPath(int fd) {
    for (int i = 0; i < g_Nfds; i++) {
        if (g_Fds[i] == fd) {
            return g_FdPaths[i];
        }
    }
    for (int i = 0; i < kMaxWatched; i++) {
        if (g_Streams[i] && fileno(g_Streams[i]) == fd) {
            return g_StreamPaths[i];
        }
    }
    return "?";
}

static void ForgetStream(FILE* fp) {
    for (int i = 0; i < kMaxWatched; i++) {
        if (g_Streams[i] == fp) {
            g_Streams[i] = NULL;
        }
    }
}

static int IsWatchedFd(int fd) {
    for (int i = 0; i < g_Nfds; i++) {
        if (g_Fds[i] == fd) {
            return 1;
        }
    }
    for (int i = 0; i < kMaxWatched; i++) {
        if (g_Streams[i] && fileno(g_Streams[i]) == fd) {
            return 1;
        }
    }
    return 0;
}

/* Appends a line to the report at once: a kill leaves no chance later. */
static void Report(const char* what, int op, const char* path) {
    if (!g.report) {
        return;
    }
    int fd = real_open(g.report, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) {
        return;
    }
    char line[kMaxPath + 64];
    int len = snprintf(line, sizeof line, "%s %s %s\n", what, kOpNames[op], path);
    if (len > 0 && write(fd, line, (size_t)len) != len) {
        /* nothing more to do */
    }
    real_close(fd);
}

/* Counts a watched call of `op` on `path`. Kills for "kill" at the k-th one;
 * returns nonzero when this call is to fail (errno is then set). */
static int Fails(int op, const char* path) {
    long n = ++g.counts[op];
    if (g.full &&
        (op == g.op || op == OP_FWRITE || op == OP_FFLUSH || op == OP_FCLOSE || op == OP_FSYNC)) {
        Report("fired", op, path);
        errno = g.err;
        return 1;
    }
    if (op != g.op || g.action == ACT_NONE) {
        return 0;
    }
    if (n == g.at && g.action == ACT_KILL) {
        Report("fired", op, path);
        kill(getpid(), SIGKILL);
    }
    if (n == g.at && (g.action == ACT_FAIL || g.action == ACT_STICKY)) {
        g.full = g.action == ACT_STICKY;
        Report("fired", op, path);
        errno = g.err;
        return 1;
    }
    return 0;
}

/* After the real call: kills for "killafter" at the k-th one. */
static void After(int op, const char* path) {
    if (op == g.op && g.action == ACT_KILL_AFTER && g.counts[op] == g.at) {
        Report("fired", op, path);
        kill(getpid(), SIGKILL);
    }
}

static FILE* OpenStream(FILE* (*real)(const char*, const char*), const char* path,
                        const char* mode) {
    if (!Matches(path)) {
        return real(path, mode);
    }
    if (Fails(OP_FOPEN, path)) {
        return NULL;
    }
    FILE* fp = real(path, mode);
    if (fp) {
        WatchStream(fp, path);
    }
    After(OP_FOPEN, path);
    return fp;
}

FILE* fopen(const char* path, const char* mode) {
    Setup();
    return OpenStream(real_fopen, path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    Setup();
    return OpenStream(real_fopen64, path, mode);
}

static size_t Write(size_t (*real)(const void*, size_t, size_t, FILE*), const void* p, size_t size,
                    size_t n, FILE* fp) {
    Setup();
    if (!IsWatchedStream(fp)) {
        return real(p, size, n, fp);
    }
    if (Fails(OP_FWRITE, StreamPath(fp))) {
        fp->_flags |= 0x20; /* _IO_ERR_SEEN: ferror() reports it */
        return 0;
    }
    size_t done = real(p, size, n, fp);
    After(OP_FWRITE, StreamPath(fp));
    return done;
}

size_t fwrite(const void* p, size_t size, size_t n, FILE* fp) {
    Setup();
    return Write(real_fwrite, p, size, n, fp);
}

size_t fwrite_unlocked(const void* p, size_t size, size_t n, FILE* fp) {
    Setup();
    return Write(real_fwrite_unlocked, p, size, n, fp);
}

int fflush(FILE* fp) {
    Setup();
    if (!IsWatchedStream(fp)) {
        return real_fflush(fp);
    }
    if (Fails(OP_FFLUSH, StreamPath(fp))) {
        return EOF;
    }
    int rc = real_fflush(fp);
    After(OP_FFLUSH, StreamPath(fp));
    return rc;
}

int fclose(FILE* fp) {
    Setup();
    if (!IsWatchedStream(fp)) {
        return real_fclose(fp);
    }
    char path[kMaxPath];
    snprintf(path, sizeof path, "%s", StreamPath(fp));
    ForgetStream(fp);
    if (Fails(OP_FCLOSE, path)) {
        int err = errno;
        __fpurge(fp); /* the write-out of the last buffer is what failed */
        real_fclose(fp);
        errno = err;
        return EOF;
    }
    int rc = real_fclose(fp);
    After(OP_FCLOSE, path);
    return rc;
}

int fsync(int fd) {
    Setup();
    if (!IsWatchedFd(fd)) {
        return real_fsync(fd);
    }
    if (Fails(OP_FSYNC, FdPath(fd))) {
        return -1;
    }
    int rc = real_fsync(fd);
    After(OP_FSYNC, FdPath(fd));
    return rc;
}

int rename(const char* from, const char* to) {
    Setup();
    if (!Matches(from) && !Matches(to)) {
        return real_rename(from, to);
    }
    if (Fails(OP_RENAME, to)) {
        return -1;
    }
    int rc = real_rename(from, to);
    After(OP_RENAME, to);
    return rc;
}

int unlink(const char* path) {
    Setup();
    if (!Matches(path)) {
        return real_unlink(path);
    }
    if (Fails(OP_UNLINK, path)) {
        return -1;
    }
    int rc = real_unlink(path);
    After(OP_UNLINK, path);
    return rc;
}

int link(const char* from, const char* to) {
    Setup();
    if (!Matches(from) && !Matches(to)) {
        return real_link(from, to);
    }
    if (Fails(OP_LINK, to)) {
        return -1;
    }
    int rc = real_link(from, to);
    After(OP_LINK, to);
    return rc;
}

static int Truncate(int fd, off64_t length, int is64) {
    Setup();
    if (!IsWatchedFd(fd)) {
        return is64 ? real_ftruncate64(fd, length) : real_ftruncate(fd, (off_t)length);
    }
    if (Fails(OP_FTRUNCATE, FdPath(fd))) {
        return -1;
    }
    int rc = is64 ? real_ftruncate64(fd, length) : real_ftruncate(fd, (off_t)length);
    After(OP_FTRUNCATE, FdPath(fd));
    return rc;
}

int ftruncate(int fd, off_t length) {
    return Truncate(fd, length, 0);
}

int ftruncate64(int fd, off64_t length) {
    return Truncate(fd, length, 1);
}

/* Descriptors opened on watched paths are tracked so that their fsync and
 * ftruncate count; open itself is not a fault point. */
static void WatchFd(int fd, const char* path) {
    if (fd >= 0 && Matches(path) && g_Nfds < kMaxWatched) {
        snprintf(g_FdPaths[g_Nfds], kMaxPath, "%s", path);
        g_Fds[g_Nfds++] = fd;
    }
}

static int OpenWatched(int (*real)(const char*, int, ...), const char* path, int flags,
                       mode_t mode) {
    int fd = real(path, flags, mode);
    WatchFd(fd, path);
    return fd;
}

/* The mode argument is there only with O_CREAT. */
#define MODE_ARGUMENT(flags, mode)       \
    do {                                 \
        if ((flags)&O_CREAT) {           \
            va_list ap;                  \
            va_start(ap, flags);         \
            (mode) = va_arg(ap, mode_t); \
            va_end(ap);                  \
        }                                \
    } while (0)

int open(const char* path, int flags, ...) {
    Setup();
    mode_t mode = 0;
    MODE_ARGUMENT(flags, mode);
    return OpenWatched(real_open, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    Setup();
    mode_t mode = 0;
    MODE_ARGUMENT(flags, mode);
    return OpenWatched(real_open64, path, flags, mode);
}

int close(int fd) {
    Setup();
    for (int i = 0; i < g_Nfds; i++) {
        if (g_Fds[i] == fd) {
            g_Nfds--;
            g_Fds[i] = g_Fds[g_Nfds];
            memcpy(g_FdPaths[i], g_FdPaths[g_Nfds], kMaxPath);
            break;
        }
    }
    return real_close(fd);
}

__attribute__((destructor)) static void WriteReport(void) {
    if (!g.ready || !g.report) {
        return;
    }
    int fd = real_open(g.report, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) {
        return;
    }
    char line[64];
    for (int i = 0; i < OP_COUNT; i++) {
        int len = snprintf(line, sizeof line, "%s %ld\n", kOpNames[i], g.counts[i]);
        if (write(fd, line, (size_t)len) != len) {
            break;
        }
    }
    real_close(fd);
}
