// Offsets past 2 GiB, shown on sparse files so that no test writes gigabytes:
// a journal resumed and cut beyond 2 GiB, and a vault file larger than that
// opened at all (a 32-bit offset refuses it with EOVERFLOW).

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "FileBytes.h"
#include "Journal.h"
#include "TempDirTest.h"
#include "VaultFile.h"

namespace {

const int64_t kPast2GiB = (int64_t(1) << 31) + 100;

class LargeOffsetTest : public TempDirTest {
protected:
    // A file of `size` bytes, all but `head` a hole.
    void Sparse(const std::string& path, const std::string& head, int64_t size) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_LARGEFILE, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        ASSERT_EQ(ftruncate64(fd, size), 0);
        close(fd);
    }

    static int64_t SizeOf(const std::string& path) {
        struct stat64 st;
        return stat64(path.c_str(), &st) == 0 ? st.st_size : -1;
    }

    static std::string BytesAt(const std::string& path, int64_t offset, size_t n) {
        std::string bytes(n, '\0');
        int fd = open(path.c_str(), O_RDONLY | O_LARGEFILE);
        ssize_t got = pread64(fd, &bytes[0], n, offset);
        close(fd);
        bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
        return bytes;
    }
};

TEST_F(LargeOffsetTest, AJournalResumesAndAppendsPast2GiB) {
    const std::string path = Path("big.journal");
    Sparse(path, "", kPast2GiB);
    Journal j(path.c_str());
    ASSERT_TRUE(j.Resume(kPast2GiB));
    ASSERT_TRUE(j.Write_Insert("k", "v", 7));
    ASSERT_TRUE(j.End());
    const std::string record = fb::rec::Insert("k", "v", 7);
    EXPECT_EQ(SizeOf(path), kPast2GiB + static_cast<int64_t>(record.size()));
    EXPECT_EQ(BytesAt(path, kPast2GiB, record.size()), record);
}

// A record that fails part-way is cut off at the end of the last whole one,
// which lies past 2 GiB: the file size limit stops the write, as a full disk
// would.
TEST_F(LargeOffsetTest, ATornRecordPast2GiBIsCutAtTheLastWholeOne) {
    const std::string path = Path("big.journal");
    Sparse(path, "", kPast2GiB);
    const std::string first = fb::rec::Insert("first", "1", 1);
    const std::string large(60000, 'x');

    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limit = old;
    limit.rlim_cur = static_cast<rlim_t>(kPast2GiB) + first.size() + 10;
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool wroteLarge;
    {
        Journal j(path.c_str());
        EXPECT_TRUE(j.Resume(kPast2GiB));
        EXPECT_TRUE(j.Write_Insert("first", "1", 1));
        wroteLarge = j.Write_Insert("large", large.c_str(), 2);
        j.End();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(wroteLarge);
    EXPECT_EQ(SizeOf(path), kPast2GiB + static_cast<int64_t>(first.size()));
    EXPECT_EQ(BytesAt(path, kPast2GiB, first.size() + 1), first);
}

TEST_F(LargeOffsetTest, AVaultFilePast2GiBOpens) {
    const std::string path = Path("big.vault");
    Sparse(path, fb::file::Header(1) + fb::file::Record("k", "v", 3), kPast2GiB);
    VaultMap map;
    uint32_t anomalies = 0;
    EXPECT_EQ(ReadVaultFile(path.c_str(), &map, &anomalies), Vault_Ok);
    EXPECT_EQ(map.elements(), 1u);
    // The hole after the counted record is bytes the load never takes.
    EXPECT_EQ(anomalies, static_cast<uint32_t>(VaultAnomaly_BytesAfter));
}

}  // namespace
