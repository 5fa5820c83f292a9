// Real files past 2 GiB, through the vault, for scripts/soak:
//   1. a journal: one child sets a few keys to 60000-byte values until its
//      journal passes 2.2 GB and dies by SIGKILL; the next open replays the
//      whole journal and must see the last value of every key;
//   2. a vault file: 36000 entries of 60000 bytes (2.16 GB) are saved, read
//      back record by record, and opened again by the vault.
//   large_file_soak DIR        (DIR must hold some 7 GB)
// Prints what it checked; exit status 0 when everything held.

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "Cofrin.h"
#include "VaultFileReader.h"

namespace {

const int64_t k2GiB = int64_t(1) << 31;
const size_t kValueSize = 60000;

int g_Failures = 0;

void Check(bool ok, const std::string& what) {
    printf("large_file_soak: %s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    fflush(stdout);
    if (!ok) {
        g_Failures++;
    }
}

int64_t SizeOf(const std::string& path) {
    struct stat64 st;
    return stat64(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A value that tells which write made it: "<n>:" and then one letter.
std::string ValueFor(long n) {
    std::string v = std::to_string(n) + ":";
    v.resize(kValueSize, static_cast<char>('a' + n % 26));
    return v;
}

void JournalPast2GiB(const std::string& dir) {
    const std::string vault = dir + "/journal.vault", journal = dir + "/journal.journal";
    const long kKeys = 4;
    const long kWrites = 37000;  // 37000 records of some 60 KB: 2.2 GB
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        Cofrin v(vault.c_str());
        v.Open();
        for (long n = 0; n < kWrites; n++) {
            v.SetValue(("k" + std::to_string(n % kKeys)).c_str(), ValueFor(n).c_str(), n);
        }
        // Each large record goes to the file as it is written, and so do
        // the small one and everything before it when the next large one
        // comes.
        v.SetValue("last", "done", 1);
        v.SetValue("filler", ValueFor(0).c_str(), 1);
        kill(getpid(), SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Check(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the writer died by SIGKILL");
    int64_t size = SizeOf(journal);
    Check(size > k2GiB, "the journal holds " + std::to_string(size) + " bytes, past 2 GiB");

    Cofrin v(vault.c_str());
    Check(v.Open(), "the vault opens, replaying its journal");
    Check(strcmp(v.GetValue("last"), "done") == 0, "the record after 2 GiB was replayed");
    bool all = true;
    for (long k = 0; k < kKeys; k++) {
        long lastWrite = kWrites - kKeys + k;
        all = all && v.GetValue(("k" + std::to_string(k)).c_str()) == ValueFor(lastWrite);
    }
    Check(all, "every key holds its last value");
    v.Close();
    Check(SizeOf(journal) < 0, "the journal is gone after the save");
    unlink(vault.c_str());
}

void VaultFilePast2GiB(const std::string& dir) {
    const std::string vault = dir + "/file.vault";
    const long kEntries = 36000;
    {
        Cofrin v(vault.c_str());
        v.Open();
        for (long n = 0; n < kEntries; n++) {
            v.SetValue(("e" + std::to_string(n)).c_str(), ValueFor(n).c_str(), n + 1);
        }
        Check(v.Close(), "a vault of " + std::to_string(kEntries) + " large entries saved");
    }
    int64_t size = SizeOf(vault);
    Check(size > k2GiB, "the vault file holds " + std::to_string(size) + " bytes, past 2 GiB");

    FILE* fp = fopen64(vault.c_str(), "rb");
    long records = 0;
    bool values = true;
    int64_t end = 0;
    if (fp) {
        VaultFileReader reader(fp);
        reader.ReadHeader();
        VaultFileRecord r;
        while (reader.Next(&r)) {
            records++;
            long n = r.stamp - 1;
            values = values && r.valueLength == kValueSize && ValueFor(n) == r.value;
        }
        end = reader.Offset();
        Check(reader.Error() == Vault_Ok, "the file reads to its last record");
        fclose(fp);
    }
    Check(records == kEntries && values, "every record holds its entry");
    Check(end == size, "the reader's offset reaches the end, " + std::to_string(end));

    Cofrin v(vault.c_str());
    Check(v.Open(), "the vault file past 2 GiB opens");
    Check(v.Items() == static_cast<size_t>(kEntries), "with every entry");
    Check(v.GetValue(("e" + std::to_string(kEntries - 1)).c_str()) == ValueFor(kEntries - 1),
          "the last entry's value is whole");
    v.Close();
    unlink(vault.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: large_file_soak DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    JournalPast2GiB(dir);
    VaultFilePast2GiB(dir);
    return g_Failures == 0 ? 0 : 1;
}
