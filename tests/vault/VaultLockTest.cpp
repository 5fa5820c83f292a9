// The ownership lock of a vault file: one owner at a time, across processes,
// ended by the kernel however the owner ends, and never through a name that
// someone planted.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "VaultLock.h"
#include "VaultTestSupport.h"

namespace {

using vt::Exists;
using vt::VaultDirTest;

class VaultLockTest : public VaultDirTest {
protected:
    std::string LockPath() const { return vault_ + ".lock"; }

    // A child process that runs `take`, reports its one-character result,
    // and then waits to be killed. Returns its pid once the result is in
    // `*result`, so whatever `take` holds is held on return.
    template <typename Take>
    pid_t ChildThat(Take take, char* result) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            char mine = take();
            (void)!write(fds[1], &mine, 1);
            for (;;) {
                pause();
            }
        }
        close(fds[1]);
        *result = '?';
        EXPECT_EQ(read(fds[0], result, 1), 1);
        close(fds[0]);
        return pid;
    }

    // A child process that holds the vault's lock, as an owner does.
    pid_t ChildHoldingTheLock() {
        char result;
        pid_t pid = ChildThat(
            [&] {
                // Never released: the child holds it until it is killed.
                VaultLock* lock = new VaultLock;
                return static_cast<char>('0' + lock->Take(vault_.c_str()));
            },
            &result);
        EXPECT_EQ(result, '0' + VaultLock_Taken);
        return pid;
    }

    void Kill(pid_t pid) {
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
    }
};

TEST_F(VaultLockTest, OneOwnerAtATimeAndTheLockFileGoesWithTheLastOne) {
    VaultLock first, second;
    ASSERT_EQ(first.Take(vault_.c_str()), VaultLock_Taken);
    EXPECT_TRUE(Exists(LockPath()));
    EXPECT_EQ(second.Take(vault_.c_str()), VaultLock_Busy);
    EXPECT_FALSE(second.IsTaken());
    // Another vault in the same directory is its own.
    VaultLock other;
    EXPECT_EQ(other.Take(Path("other.vault").c_str()), VaultLock_Taken);

    first.Release();
    EXPECT_FALSE(Exists(LockPath()));
    EXPECT_EQ(second.Take(vault_.c_str()), VaultLock_Taken);
    second.Release();
    other.Release();
    EXPECT_EQ(Listing(), std::vector<std::string>{});
}

TEST_F(VaultLockTest, ALockFileLeftBehindIsTakenOverAndRemoved) {
    vt::WriteFile(LockPath(), "");
    VaultLock lock;
    ASSERT_EQ(lock.Take(vault_.c_str()), VaultLock_Taken);
    lock.Release();
    EXPECT_FALSE(Exists(LockPath()));
}

TEST_F(VaultLockTest, TakeOverMovesTheOwnership) {
    VaultLock lock, keeper, probe;
    ASSERT_EQ(lock.Take(vault_.c_str()), VaultLock_Taken);
    keeper.TakeOver(lock);
    EXPECT_FALSE(lock.IsTaken());
    EXPECT_TRUE(keeper.IsTaken());
    EXPECT_EQ(probe.Take(vault_.c_str()), VaultLock_Busy);
    keeper.Release();
    EXPECT_EQ(probe.Take(vault_.c_str()), VaultLock_Taken);
}

TEST_F(VaultLockTest, TheLockEndsWithItsProcessEvenKilled) {
    pid_t holder = ChildHoldingTheLock();
    VaultLock lock;
    EXPECT_EQ(lock.Take(vault_.c_str()), VaultLock_Busy);
    EXPECT_TRUE(VaultIsHeldElsewhere(vault_.c_str()));
    Kill(holder);
    // The killed owner could not remove its lock file; it is harmless.
    EXPECT_TRUE(Exists(LockPath()));
    EXPECT_FALSE(VaultIsHeldElsewhere(vault_.c_str()));
    EXPECT_EQ(lock.Take(vault_.c_str()), VaultLock_Taken);
}

// A refusal's log line names the holder, whether it holds the lock file by
// flock (the table names it) or by an OFD lock (the table does not: its
// descriptors do).
TEST_F(VaultLockTest, TheHolderIsNamedWhicheverKindOfLockItHolds) {
    EXPECT_EQ(VaultLockHolder(vault_.c_str()), 0);
    pid_t flocker = ChildHoldingTheLock();
    EXPECT_EQ(VaultLockHolder(vault_.c_str()), flocker);
    Kill(flocker);
    EXPECT_EQ(VaultLockHolder(vault_.c_str()), 0);

    char result;
    pid_t ofd = ChildThat(
        [&] {
            int fd = open(LockPath().c_str(), O_RDWR | O_CREAT, 0644);
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            return fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'y' : 'n';
        },
        &result);
    ASSERT_EQ(result, 'y');
    EXPECT_EQ(VaultLockHolder(vault_.c_str()), ofd);
    Kill(ofd);
    EXPECT_EQ(VaultLockHolder(vault_.c_str()), 0);
}

TEST_F(VaultLockTest, TheProbeSeesNoOwnerWithoutALockFileAndCreatesNothing) {
    EXPECT_FALSE(VaultIsHeldElsewhere(vault_.c_str()));
    EXPECT_EQ(Listing(), std::vector<std::string>{});
}

// Whatever is planted at the lock's name, nothing is created or written
// through it and the vault cannot be owned: Take fails at once, it does not
// hang on a FIFO, and the planted thing stays as it was.
TEST_F(VaultLockTest, APlantedNameIsNeverFollowedAndRefusesTheLock) {
    const std::string outside = Path("outside");
    struct Case {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"symlink to a missing file",
         [&] { ASSERT_EQ(symlink(outside.c_str(), LockPath().c_str()), 0); }},
        {"symlink to a file",
         [&] {
             vt::WriteFile(outside, "keep");
             ASSERT_EQ(symlink(outside.c_str(), LockPath().c_str()), 0);
         }},
        {"directory", [&] { ASSERT_EQ(mkdir(LockPath().c_str(), 0755), 0); }},
        {"fifo", [&] { ASSERT_EQ(mkfifo(LockPath().c_str(), 0644), 0); }},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(LockPath());
        std::filesystem::remove_all(outside);
        c.plant();
        bool outsideExisted = Exists(outside);
        VaultLock lock;
        EXPECT_EQ(lock.Take(vault_.c_str()), VaultLock_Failed) << c.name;
        EXPECT_EQ(Exists(outside), outsideExisted) << c.name;
        if (outsideExisted) {
            EXPECT_EQ(vt::ReadFile(outside), "keep") << c.name;
        }
        EXPECT_TRUE(Exists(LockPath())) << c.name;
    }
}

}  // namespace
