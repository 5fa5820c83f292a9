#ifndef COFRIN_SAVETHREAD_H
#define COFRIN_SAVETHREAD_H

// A thread for a vault's save, where the C library can give one.
//
// The module needs libc.so.6 alone and loads on glibc 2.17, where the
// thread functions live in libpthread.so.0 instead. So it binds them weakly,
// at the versions both libraries have always exported them under
// (pthread_create@GLIBC_2.1, pthread_join@GLIBC_2.0): glibc 2.34 and later
// define them in libc.so.6 itself; an older glibc finds them in libpthread
// when the host has loaded it (a threaded server has), and otherwise they
// resolve to nothing and StartSaveThread declines. Its caller then does the
// work on its own thread, as a module without threads would.
//
// A save thread runs with every signal blocked, so that none of the host's
// handlers ever runs on it, and with a small stack: what it does needs
// little.
class SaveThread {
public:
    SaveThread() : m_Started(false), m_Handle(0), m_Work(nullptr), m_Arg(nullptr) {}
    // Joins a thread that is still running.
    ~SaveThread() { Join(); }
    SaveThread(const SaveThread&) = delete;
    SaveThread& operator=(const SaveThread&) = delete;

    // Runs `work(arg)` on a new thread; false, with nothing started, when no
    // thread can be had (the caller runs the work itself).
    bool Start(void (*work)(void*), void* arg);
    // Waits until the thread has ended; nothing when none was started.
    void Join();

    // False makes every Start decline, as on a C library without threads;
    // for tests of that path, and for the benchmark's side-by-side rows.
    static void SetEnabled(bool enabled);
    static bool Available();

private:
    static void* Run(void* self);

    bool m_Started;
    unsigned long m_Handle;  // pthread_t on every glibc target
    void (*m_Work)(void*);
    void* m_Arg;
};

#endif
