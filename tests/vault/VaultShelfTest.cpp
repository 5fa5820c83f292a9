// Closes through the shelf: the save on a thread of its own, and the warm
// reopen of the entries it kept. A warm reopen must be indistinguishable from
// a load of the file (the same entries in the same slots, so the same bytes
// at the next save), and must be refused whenever the files are not as the
// save left them.

#include <fcntl.h>
#include <sys/stat.h>

#include "SaveThread.h"
#include "VaultFile.h"
#include "VaultLock.h"
#include "VaultShelf.h"
#include "VaultTestSupport.h"

namespace vt {
namespace {

const size_t kLargeBudget = size_t(64) << 20;

// Every slot of a map: capacity, then each slot's hash, key and stamp.
std::string Layout(const VaultMap& map) {
    const VaultMap::Table& t = map.table();
    std::string out = std::to_string(t.capacity()) + "/" + std::to_string(t.elements()) + ":";
    for (uint32_t i = 0; i < t.capacity(); i++) {
        const VaultEntry* e = t.slotPayload(i);
        out += std::to_string(t.slotHash(i));
        if (e) {
            out += "=" + std::string(e->key().chars(), e->key().length()) + "@" +
                   std::to_string(e->stamp);
        }
        out += ",";
    }
    return out;
}

class VaultShelfTest : public VaultDirTest {
protected:
    // What cofrin_open does: wait for a save, take the lock, reuse kept
    // entries or load the file.
    Cofrin* Open(VaultShelf& shelf, const std::string& path, bool* warm = nullptr) {
        shelf.WaitFor(path.c_str());
        VaultLock lock;
        if (lock.Take(path.c_str()) != VaultLock_Taken) {
            shelf.Forget(path.c_str());
            return nullptr;
        }
        Cofrin* vault = shelf.Reopen(path.c_str(), lock);
        if (warm) {
            *warm = vault != nullptr;
        }
        if (!vault) {
            vault = new Cofrin(path.c_str());
            vault->KeepLock(lock);
            EXPECT_TRUE(vault->Open());
        }
        return vault;
    }
    void Close(VaultShelf& shelf, Cofrin* vault) {
        ASSERT_TRUE(vault->BeginClose());
        shelf.HandOver(vault);
    }
};

// Histories that leave tables of different shapes: grown step by step, with
// tombstones, emptied by a prune, with touched stamps.
struct History {
    const char* name;
    void (*apply)(Cofrin& v, int round);
};

const History kHistories[] = {
    {"growth",
     [](Cofrin& v, int round) {
         for (int i = 0; i < 300; i++) {
             v.SetValue(("k" + std::to_string(i * 7 + round)).c_str(), "value", 1000 + i);
         }
     }},
    {"removals",
     [](Cofrin& v, int round) {
         for (int i = 0; i < 200; i++) {
             v.SetValue(("k" + std::to_string(i)).c_str(), std::to_string(round).c_str(), 5);
         }
         for (int i = round; i < 200; i += 3) {
             v.Remove(("k" + std::to_string(i)).c_str());
         }
     }},
    {"large enough for an arena of its own",
     [](Cofrin& v, int round) {
         for (size_t i = 0; i < VaultMap::kArenaFrom + 500; i++) {
             v.SetValue(("a" + std::to_string(i * 3 + round)).c_str(), "value", 1000);
         }
         for (int i = round; i < 3000; i += 5) {
             v.Remove(("a" + std::to_string(i)).c_str());
         }
     }},
    {"prune and touches",
     [](Cofrin& v, int round) {
         for (int i = 0; i < 120; i++) {
             v.SetValue(("p" + std::to_string(i + round * 50)).c_str(), "x", i % 2 ? 0 : 100);
         }
         v.Touch("p3", 7000);
         v.Prune(50, 150);
     }},
};

TEST_F(VaultShelfTest, AWarmReopenHoldsTheSlotsALoadGivesAndSavesTheSameBytes) {
    for (const History& h : kHistories) {
        SCOPED_TRACE(h.name);
        std::string cold = Path(std::string("cold-") + h.name + ".vault");
        std::string warm = Path(std::string("warm-") + h.name + ".vault");
        VaultShelf keeping, loading;
        keeping.SetBudget(kLargeBudget);
        loading.SetBudget(0);
        for (int round = 0; round < 3; round++) {
            bool reused = false;
            Cofrin* w = Open(keeping, warm, &reused);
            Cofrin* c = Open(loading, cold);
            EXPECT_EQ(reused, round > 0);
            EXPECT_EQ(Layout(w->Entries()), Layout(c->Entries()));
            h.apply(*w, round);
            h.apply(*c, round);
            Close(keeping, w);
            Close(loading, c);
            keeping.Reap(true);
            loading.Reap(true);
            EXPECT_EQ(ReadFile(warm), ReadFile(cold));
            EXPECT_FALSE(Exists(warm + ".journal"));
            EXPECT_EQ(keeping.Kept(), 1u);
            EXPECT_EQ(loading.Kept(), 0u);
        }
    }
}

// A kept map is laid out by adding its entries in slot order, the order a
// load of its file adds them in. At 0.6 of a power of two that order folds
// the growing table onto itself, which the loader spares the walks of: the
// slots must still be exactly a cold load's, after a first save of entries
// set in any order and after a second of a few changes to the kept map.
TEST_F(VaultShelfTest, AWarmReopenAtAFoldingCountHoldsTheSlotsOfAColdLoad) {
    const int kCount = 78643;  // 0.6 * 2^17: thirteen doublings from the smallest table
    VaultShelf shelf;
    shelf.SetBudget(kLargeBudget);
    const std::function<void(Cofrin&)> rounds[] = {
        [](Cofrin& v) {
            for (int n = 0; n < kCount; n++) {
                v.SetValue(("STEAM_0:1:" + std::to_string(n * 7919)).c_str(), "score", n);
            }
        },
        [](Cofrin& v) {
            for (int n = 0; n < kCount; n += 97) {
                v.Remove(("STEAM_0:1:" + std::to_string(n * 7919)).c_str());
                v.SetValue(("new-" + std::to_string(n)).c_str(), "x", 0);
            }
        },
    };
    for (const auto& change : rounds) {
        Cofrin* v = Open(shelf, vault_);
        change(*v);
        Close(shelf, v);
        shelf.Reap(true);
        ASSERT_EQ(shelf.Kept(), 1u);
        VaultMap cold;
        ASSERT_EQ(ReadVaultFile(vault_.c_str(), &cold), Vault_Ok);
        bool warm = false;
        v = Open(shelf, vault_, &warm);
        EXPECT_TRUE(warm);
        EXPECT_EQ(v->Entries().table().capacity(), 1u << 17);
        EXPECT_TRUE(Layout(v->Entries()) == Layout(cold));
        Close(shelf, v);
        shelf.Reap(true);
    }
}

TEST_F(VaultShelfTest, AnUnchangedVaultIsKeptWithoutASaveAndReopensAsLoaded) {
    {
        Cofrin v(vault_.c_str());
        ASSERT_TRUE(v.Open());
        kHistories[1].apply(v, 0);
        v.Close();
    }
    std::string saved = ReadFile(vault_);
    struct stat before;
    ASSERT_EQ(stat(vault_.c_str(), &before), 0);
    VaultShelf shelf;
    shelf.SetBudget(kLargeBudget);
    Cofrin* v = Open(shelf, vault_);
    std::string loaded = Layout(v->Entries());
    Close(shelf, v);
    shelf.Reap(true);
    EXPECT_EQ(shelf.Kept(), 1u);
    struct stat after;
    ASSERT_EQ(stat(vault_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    bool warm = false;
    v = Open(shelf, vault_, &warm);
    EXPECT_TRUE(warm);
    EXPECT_EQ(Layout(v->Entries()), loaded);
    delete v;
    EXPECT_EQ(ReadFile(vault_), saved);
}

TEST_F(VaultShelfTest, TheSaveRunsOnAThreadAndLetsGoOfTheLockWhenDone) {
    ASSERT_TRUE(SaveThread::Available());
    VaultShelf shelf;
    shelf.SetBudget(kLargeBudget);
    Cofrin* v = Open(shelf, vault_);
    v->SetValue("a", "1", 0);
    Close(shelf, v);
    shelf.WaitFor(vault_.c_str());
    EXPECT_EQ(shelf.Saving(), 0u);
    VaultLock other;
    EXPECT_EQ(other.Take(vault_.c_str()), VaultLock_Taken);
    EXPECT_EQ(Reopened(vault_), (Entries{{"a", {"1", 0}}}));
    EXPECT_FALSE(Exists(journal_));
}

TEST_F(VaultShelfTest, WithoutThreadsTheSaveIsDoneAtTheHandOver) {
    SaveThread::SetEnabled(false);
    VaultShelf shelf;
    shelf.SetBudget(kLargeBudget);
    Cofrin* v = Open(shelf, vault_);
    v->SetValue("a", "1", 0);
    Close(shelf, v);
    SaveThread::SetEnabled(true);
    EXPECT_EQ(shelf.Saving(), 0u);
    EXPECT_EQ(shelf.Kept(), 1u);
    bool ok = false;
    EXPECT_EQ(DecodeVaultFile(ReadFile(vault_), &ok), (Entries{{"a", {"1", 0}}}));
    EXPECT_TRUE(ok);
}

TEST_F(VaultShelfTest, AFailedSaveIsLoggedKeepsTheJournalAndKeepsNothing) {
    LogCapture log;
    VaultShelf shelf;
    shelf.SetBudget(kLargeBudget);
    Cofrin* v = Open(shelf, vault_);
    v->SetValue("a", "1", 0);
    // A directory where the save's temporary file goes makes it fail.
    ASSERT_EQ(mkdir((vault_ + ".tmp").c_str(), 0755), 0);
    Close(shelf, v);
    shelf.Reap(true);
    EXPECT_EQ(log.Count({"could not be saved", "the journal is kept"}), 1u) << log.Text();
    EXPECT_TRUE(Exists(journal_));
    EXPECT_EQ(shelf.Kept(), 0u);
    rmdir((vault_ + ".tmp").c_str());
    EXPECT_EQ(Reopened(vault_), (Entries{{"a", {"1", 0}}}));
}

// What may happen to a closed vault's files before its next open; each must
// make the open load the file. `change` runs once the save has ended.
struct Refusal {
    const char* name;
    size_t budget;
    void (*change)(const std::string& vault, const std::string& journal);
    Entries expected;  // what the open then holds
};

const Refusal kRefusals[] = {
    {"a tool rewrote the file",
     kLargeBudget,
     [](const std::string& vault, const std::string&) {
         VaultMap map;
         StoreEntry(&map, CharsAndLength("a"), "tool", 4, 0);
         ASSERT_TRUE(WriteVaultFile(vault.c_str(), map));
     },
     {{"a", {"tool", 0}}}},
    {"the file changed in place, same size",
     kLargeBudget,
     [](const std::string& vault, const std::string&) {
         std::string bytes = ReadFile(vault);
         bytes[bytes.size() - 1] = '2';
         // A writer that keeps the inode and the size; the time moves on.
         struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 5, 0}};
         WriteFile(vault, bytes);
         ASSERT_EQ(utimensat(AT_FDCWD, vault.c_str(), later, 0), 0);
     },
     {{"a", {"2", 0}}}},
    {"a journal was planted",
     kLargeBudget,
     [](const std::string&, const std::string& journal) {
         WriteFile(journal, rec::Insert("b", "j", 9));
     },
     {{"a", {"1", 0}}, {"b", {"j", 9}}}},
    {"an empty journal was planted",
     kLargeBudget,
     [](const std::string&, const std::string& journal) { WriteFile(journal, ""); },
     {{"a", {"1", 0}}}},
    {"the budget is smaller than the map",
     64,
     [](const std::string&, const std::string&) {},
     {{"a", {"1", 0}}}},
};

TEST_F(VaultShelfTest, AnOpenLoadsTheFileWhenItsFilesAreNotAsTheSaveLeftThem) {
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.name);
        std::filesystem::remove(vault_);
        VaultShelf shelf;
        shelf.SetBudget(r.budget);
        Cofrin* v = Open(shelf, vault_);
        v->SetValue("a", "1", 0);
        Close(shelf, v);
        shelf.Reap(true);
        r.change(vault_, journal_);
        bool warm = true;
        v = Open(shelf, vault_, &warm);
        EXPECT_FALSE(warm);
        EXPECT_EQ(Snapshot(*v), r.expected);
        EXPECT_EQ(shelf.Kept(), 0u);
        delete v;
    }
}

TEST_F(VaultShelfTest, AVaultAnotherOwnerHeldIsLoadedAgain) {
    VaultShelf shelf;
    shelf.SetBudget(kLargeBudget);
    Cofrin* v = Open(shelf, vault_);
    v->SetValue("a", "1", 0);
    Close(shelf, v);
    shelf.Reap(true);
    {
        // Another owner changes the file and then sets its time back, which
        // the file's status alone cannot tell.
        VaultLock other;
        ASSERT_EQ(other.Take(vault_.c_str()), VaultLock_Taken);
        EXPECT_EQ(Open(shelf, vault_), nullptr);
        struct stat before;
        ASSERT_EQ(stat(vault_.c_str(), &before), 0);
        std::string bytes = ReadFile(vault_);
        bytes[bytes.size() - 1] = '2';
        WriteFile(vault_, bytes);
        struct timespec back[2] = {{0, UTIME_OMIT}, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, vault_.c_str(), back, 0), 0);
    }
    bool warm = true;
    v = Open(shelf, vault_, &warm);
    EXPECT_FALSE(warm);
    EXPECT_EQ(Snapshot(*v), (Entries{{"a", {"2", 0}}}));
    delete v;
}

TEST_F(VaultShelfTest, TheVaultKeptLongestUnusedGoesFirstAndFreeAllEmptiesTheShelf) {
    VaultShelf shelf;
    shelf.SetBudget(kLargeBudget);
    std::vector<std::string> paths = {Path("a.vault"), Path("b.vault"), Path("c.vault")};
    size_t oneVault = 0;
    for (const std::string& p : paths) {
        Cofrin* v = Open(shelf, p);
        for (int i = 0; i < 100; i++) {
            v->SetValue(("k" + std::to_string(i)).c_str(), "v", 0);
        }
        Close(shelf, v);
        shelf.Reap(true);
        oneVault = shelf.KeptBytes() / shelf.Kept();
    }
    ASSERT_EQ(shelf.Kept(), 3u);
    // a is used again, so b is now the one kept longest unused.
    Cofrin* a = Open(shelf, paths[0]);
    Close(shelf, a);
    shelf.Reap(true);
    shelf.SetBudget(oneVault * 2 + oneVault / 2);
    shelf.Reap(false);
    EXPECT_EQ(shelf.Kept(), 2u);
    EXPECT_EQ(shelf.Discarding(), 1u);
    bool warm = true;
    delete Open(shelf, paths[1], &warm);
    EXPECT_FALSE(warm);
    delete Open(shelf, paths[2], &warm);
    EXPECT_TRUE(warm);
    shelf.FreeAll();
    EXPECT_EQ(shelf.Kept(), 0u);
    EXPECT_EQ(shelf.KeptBytes(), 0u);
    EXPECT_EQ(shelf.Discarding(), 0u);
}

TEST_F(VaultShelfTest, AVaultLetGoIsFreedASliceOfSlotsAtATime) {
    VaultShelf shelf;
    shelf.SetBudget(kLargeBudget);
    Cofrin* v = Open(shelf, vault_);
    const int kEntries = 100000;
    for (int i = 0; i < kEntries; i++) {
        v->SetValue(("k" + std::to_string(i)).c_str(), "v", 0);
    }
    Close(shelf, v);
    shelf.Reap(true);
    shelf.Forget(vault_.c_str());
    ASSERT_EQ(shelf.Discarding(), 1u);
    // 100,000 entries take 262,144 slots: eight slices.
    int calls = 0;
    while (shelf.Discarding() > 0 && calls < 100) {
        shelf.FreeSome();
        calls++;
    }
    EXPECT_EQ(calls, 262144 / static_cast<int>(VaultShelf::kSlotsPerSlice));
    EXPECT_EQ(Reopened(vault_).size(), static_cast<size_t>(kEntries));
}

}  // namespace
}  // namespace vt
