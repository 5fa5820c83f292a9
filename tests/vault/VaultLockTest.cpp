// The ownership lock of a vault file: one owner at a time, across processes,
// ended by the kernel however the owner ends, and never through a name that
// someone planted.

#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "BoundedRun.h"
#include "VaultLock.h"
#include "VaultTestSupport.h"

namespace {

using vt::Exists;
using vt::PermissionBits;
using vt::VaultDirTest;

// Another account, to give a vault file to (nobody).
const uid_t kOtherAccount = 65534;

// Makes this process's kernel one without OFD locks, as Linux before 3.15
// was: fcntl64 with F_OFD_GETLK, F_OFD_SETLK or F_OFD_SETLKW fails with
// EINVAL. For a child process: it cannot be undone.
bool ForgetOfdLocks() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fcntl64, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_GETLK, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLK, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLKW, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])),
                                 filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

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

// A refusal's log line names the holder, whether it took the lock through
// VaultLock or by hand; an flock on the lock file beside it, which keeps
// nobody out, names nobody.
TEST_F(VaultLockTest, TheHolderIsNamedAndAnFlockBesideItIsNot) {
    EXPECT_EQ(VaultLockHolder(vault_.c_str()), 0);
    pid_t owner = ChildHoldingTheLock();
    EXPECT_EQ(VaultLockHolder(vault_.c_str()), owner);
    Kill(owner);
    EXPECT_EQ(VaultLockHolder(vault_.c_str()), 0);

    char result;
    pid_t flocker = ChildThat(
        [&] {
            int fd = open(LockPath().c_str(), O_RDONLY | O_CREAT, 0600);
            return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        },
        &result);
    ASSERT_EQ(result, 'y');
    EXPECT_EQ(VaultLockHolder(vault_.c_str()), 0);
    EXPECT_FALSE(VaultIsHeldElsewhere(vault_.c_str()));
    pid_t ofd = ChildThat(
        [&] {
            int fd = open(LockPath().c_str(), O_RDWR);
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            return fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'y' : 'n';
        },
        &result);
    ASSERT_EQ(result, 'y');
    EXPECT_EQ(VaultLockHolder(vault_.c_str()), ofd);
    EXPECT_TRUE(VaultIsHeldElsewhere(vault_.c_str()));
    Kill(ofd);
    Kill(flocker);
    EXPECT_EQ(VaultLockHolder(vault_.c_str()), 0);
}

// The seizure the lock must resist: whoever may read the lock file opens it
// read-only and holds an exclusive flock on it for ever. Neither that nor a
// read-only descriptor's own try at the lock keeps the owner out.
TEST_F(VaultLockTest, ADescriptorThatMayOnlyReadTheLockFileCannotKeepTheOwnerOut) {
    vt::WriteFile(LockPath(), "");
    char result;
    pid_t squatter = ChildThat(
        [&] {
            int fd = open(LockPath().c_str(), O_RDONLY);
            bool flocked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
            struct flock whole = {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            bool refused = fcntl(fd, F_OFD_SETLK, &whole) != 0 && errno == EBADF;
            return flocked && refused ? 'y' : 'n';
        },
        &result);
    ASSERT_EQ(result, 'y');
    VaultLock lock;
    EXPECT_EQ(lock.Take(vault_.c_str()), VaultLock_Taken);
    EXPECT_EQ(VaultLockHolder(vault_.c_str()), 0);  // only this process holds it
    Kill(squatter);
}

// As a second account: one that may read the vault file may neither read
// nor write its lock file, so it can take no lock of any kind on it.
TEST_F(VaultLockTest, AnotherAccountThatMayOnlyReadTheVaultCannotOpenItsLockFile) {
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    vt::WriteFile(vault_, "");
    ASSERT_EQ(chmod(vault_.c_str(), 0644), 0);
    VaultLock owner;
    ASSERT_EQ(owner.Take(vault_.c_str()), VaultLock_Taken);
    int status = vt::RunUnprivileged([&] {
        bool unreadable = open(LockPath().c_str(), O_RDONLY) < 0 && errno == EACCES;
        VaultLock lock;
        bool refused = lock.Take(vault_.c_str()) == VaultLock_Failed && errno == EACCES;
        return unreadable && refused ? 0 : 1;
    });
    if (status == vt::kCannotDropPrivileges) {
        GTEST_SKIP() << "acting as a second account needs root";
    }
    EXPECT_EQ(status, 0);
}

// The lock file is readable and writable by exactly those who may write
// the vault file, past the umask: whoever may open it may hold a lock on it.
// With no vault file yet it follows what a new vault file gets. One left
// behind is given those bits once taken.
TEST_F(VaultLockTest, TheLockFileIsOpenOnlyToThoseWhoMayWriteTheVault) {
    const int kNone = -1;
    struct Case {
        const char* name;
        mode_t umask;
        mode_t directory;
        int vault;     // the vault file's bits, or kNone
        int leftOver;  // a lock file's left behind, or kNone
        int expected;
    } cases[] = {
        {"new vault", 022, 0700, kNone, kNone, 0600},
        {"new vault, world-writable directory", 022, 01777, kNone, kNone, 0600},
        {"new vault, group-writable directory", 002, 02770, kNone, kNone, 0660},
        {"new vault, group-writable directory, umask 022", 022, 0770, kNone, kNone, 0600},
        {"private vault", 022, 0755, 0600, kNone, 0600},
        {"readable vault", 022, 0755, 0644, kNone, 0600},
        {"group-writable vault", 022, 0755, 0664, kNone, 0660},
        {"group vault, umask 077", 077, 0700, 0660, kNone, 0660},
        {"lock left behind by a private vault", 022, 0700, 0600, 0666, 0600},
        {"lock left behind, no vault file", 022, 0700, kNone, 0664, 0600},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(vault_);
        std::filesystem::remove(LockPath());
        ASSERT_EQ(chmod(dir_.c_str(), c.directory), 0);
        vt::ScopedUmask mask(c.umask);
        if (c.vault != kNone) {
            vt::WriteFile(vault_, "");
            ASSERT_EQ(chmod(vault_.c_str(), static_cast<mode_t>(c.vault)), 0);
        }
        if (c.leftOver != kNone) {
            vt::WriteFile(LockPath(), "");
            ASSERT_EQ(chmod(LockPath().c_str(), static_cast<mode_t>(c.leftOver)), 0);
        }
        VaultLock lock;
        ASSERT_EQ(lock.Take(vault_.c_str()), VaultLock_Taken) << c.name;
        EXPECT_EQ(PermissionBits(LockPath()), c.expected) << c.name;
    }
}

// A lock file root makes for a vault another account owns is that account's:
// left behind by a killed tool, it keeps no server out.
TEST_F(VaultLockTest, TheLockFileHasTheVaultFilesOwner) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a file away needs root";
    }
    vt::WriteFile(vault_, "");
    ASSERT_EQ(chown(vault_.c_str(), kOtherAccount, kOtherAccount), 0);
    VaultLock lock;
    ASSERT_EQ(lock.Take(vault_.c_str()), VaultLock_Taken);
    struct stat st;
    ASSERT_EQ(stat(LockPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherAccount);
    EXPECT_EQ(st.st_gid, kOtherAccount);
}

// On a kernel without OFD locks the lock is an exclusive flock: still one
// owner at a time, seen by the probe and named by the kernel's table.
TEST_F(VaultLockTest, WithoutOfdLocksTheLockIsAnExclusiveFlock) {
    fb::BoundedRun run = fb::RunWithin(10, [&](std::string* failed) {
        if (!ForgetOfdLocks()) {
            *failed = "no seccomp filter";
            return 2;
        }
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        int fd = open(LockPath().c_str(), O_RDWR | O_CREAT, 0600);
        if (fcntl(fd, F_OFD_SETLK, &whole) == 0 || errno != EINVAL) {
            *failed = "the filter let an OFD lock through";
            return 2;
        }
        close(fd);
        VaultLock first, second;
        if (first.Take(vault_.c_str()) != VaultLock_Taken) {
            *failed += "not taken; ";
        }
        if (second.Take(vault_.c_str()) != VaultLock_Busy) {
            *failed += "taken twice; ";
        }
        if (!VaultIsHeldElsewhere(vault_.c_str())) {
            *failed += "the probe does not see it; ";
        }
        if (VaultLockHolder(vault_.c_str()) != getpid()) {
            *failed += "the holder is not named; ";
        }
        first.Release();
        if (VaultIsHeldElsewhere(vault_.c_str()) ||
            second.Take(vault_.c_str()) != VaultLock_Taken) {
            *failed += "not let go; ";
        }
        return failed->empty() ? 0 : 1;
    });
    ASSERT_FALSE(run.timedOut);
    if (run.status == 2) {
        GTEST_SKIP() << run.text;
    }
    EXPECT_EQ(run.status, 0) << run.text;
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
