#include "SaveThread.h"

#include <pthread.h>
#include <signal.h>
#include <stddef.h>

static_assert(sizeof(pthread_t) == sizeof(unsigned long), "pthread_t is an unsigned long");

#if defined(__GLIBC__)
// Weak, so that a process without the thread library leaves them null; bound
// to the versions every glibc has (SaveThread.h).
extern "C" {
int cofrin_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
    __attribute__((weak));
int cofrin_pthread_join(pthread_t, void**) __attribute__((weak));
int cofrin_pthread_attr_setstacksize(pthread_attr_t*, size_t) __attribute__((weak));
}
__asm__(".symver cofrin_pthread_create,pthread_create@GLIBC_2.1");
__asm__(".symver cofrin_pthread_join,pthread_join@GLIBC_2.0");
__asm__(".symver cofrin_pthread_attr_setstacksize,pthread_attr_setstacksize@GLIBC_2.1");
#define COFRIN_PTHREAD_CREATE cofrin_pthread_create
#define COFRIN_PTHREAD_JOIN cofrin_pthread_join
#define COFRIN_PTHREAD_SETSTACKSIZE cofrin_pthread_attr_setstacksize
#else
#define COFRIN_PTHREAD_CREATE pthread_create
#define COFRIN_PTHREAD_JOIN pthread_join
#define COFRIN_PTHREAD_SETSTACKSIZE pthread_attr_setstacksize
#endif

namespace {

bool g_Enabled = true;

// A save builds its records in an 8 KiB buffer and goes through stdio; the
// C library's own calls need a few KiB more.
const size_t kStackBytes = 256 * 1024;

}  // namespace

void* SaveThread::Run(void* self) {
    SaveThread* t = static_cast<SaveThread*>(self);
    t->m_Work(t->m_Arg);
    return nullptr;
}

void SaveThread::SetEnabled(bool enabled) {
    g_Enabled = enabled;
}

bool SaveThread::Available() {
    return g_Enabled && COFRIN_PTHREAD_CREATE != nullptr && COFRIN_PTHREAD_JOIN != nullptr;
}

bool SaveThread::Start(void (*work)(void*), void* arg) {
    Join();
    if (!Available()) {
        return false;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    if (COFRIN_PTHREAD_SETSTACKSIZE) {
        COFRIN_PTHREAD_SETSTACKSIZE(&attr, kStackBytes);
    }
    // The new thread inherits the mask: blocked from its first instruction.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    m_Work = work;
    m_Arg = arg;
    pthread_t handle;
    int started = COFRIN_PTHREAD_CREATE(&handle, &attr, Run, this);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attr);
    if (started != 0) {
        return false;
    }
    m_Handle = handle;
    m_Started = true;
    return true;
}

void SaveThread::Join() {
    if (!m_Started) {
        return;
    }
    COFRIN_PTHREAD_JOIN(static_cast<pthread_t>(m_Handle), nullptr);
    m_Started = false;
}
