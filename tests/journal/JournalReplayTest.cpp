/*
 * Replays hand-built journals over a prefilled map and checks three results together: the entries
 * left, the number of records counted and the length of the valid part. The fixture's Replay
 * writes the bytes to a file, runs a fresh Journal over it and returns a snapshot, so cases do not
 * affect one another. Records are counted even when they change nothing. An unknown code is
 * counted too but lies outside the valid length.
 */
#include <vector>

#include "Journal.h"
#include "TestSupport.h"

namespace {

class JournalReplayTest : public TempDirTest {
protected:
    std::string path() const { return Path("v.journal"); }

    // Replays `bytes` over a map holding `initial`.
    int Replay(const std::string& bytes, const Entries& initial, Entries* after, int64_t* valid) {
        // Replaces the file left by the previous case, so one test can run many journals at the
        // same path.
        WriteFile(path(), bytes);
        VaultMap map;
        Fill(&map, initial);
        Journal j(path().c_str());
        // The count of records, or -1 if there is no journal to read.
        int ops = j.Replay(&map, valid);
        EXPECT_FALSE(j.IsBegun()) << "replay leaves no stream behind";
        EXPECT_EQ(ReadFile(path()), bytes) << "replay does not change the file";
        *after = Snapshot(map);
        return ops;
    }
};

// A real length is not negative, so -1 is free to mark this case in the table.
const int64_t kWholeFile = -1;

struct ReplayCase {
    const char* name;
    Entries initial;
    std::string journal;
    int ops;
    Entries after;
    int64_t valid;  // kWholeFile: the journal's size
};

TEST_F(JournalReplayTest, AppliesRecords) {
    // One entry with a stamp and one with stamp 0, which a prune must not remove.
    const Entries xy = {{"x", {"1", 5}}, {"y", {"2", 0}}};
    // Lengths are unsigned: as signed values, 200 would be -56 and 40000 would be -25536. The
    // records after that long insert would go wrong if its size were misread. In the NUL cases the
    // map gets only the bytes before the first NUL, so "a\0b" is stored under "a", but the valid
    // length still covers all the stored bytes.
    const ReplayCase cases[] = {
        {"empty file", xy, "", 0, xy, 0},
        {"a later insert replaces",
         {},
         rec::Insert("a", "1", 100) + rec::Insert("a", "2", 200),
         2,
         {{"a", {"2", 200}}},
         kWholeFile},
        {"clear then insert",
         xy,
         rec::Clear() + rec::Insert("b", "3", 7),
         2,
         {{"b", {"3", 7}}},
         kWholeFile},
        {"remove of an absent key counts", xy, rec::Remove("zz"), 1, xy, kWholeFile},
        {"remove of a present key", xy, rec::Remove("x"), 1, {{"y", {"2", 0}}}, kWholeFile},
        {"prune of an empty map counts", {}, rec::Prune(0, 0), 1, {}, kWholeFile},
        {"prune that matches nothing counts", xy, rec::Prune(100, 200), 1, xy, kWholeFile},
        {"empty key", {}, rec::Insert("", "v", 3), 1, {{"", {"v", 3}}}, kWholeFile},
        {"empty value", {}, rec::Insert("k", "", 0), 1, {{"k", {"", 0}}}, kWholeFile},
        {"existing key gets V = 0",
         xy,
         rec::Insert("x", "", 42),
         1,
         {{"x", {"", 42}}, {"y", {"2", 0}}},
         kWholeFile},
        {"negative stamp", {}, rec::Insert("n", "v", -3), 1, {{"n", {"v", -3}}}, kWholeFile},
        {"K = 200 and V = 40000 are unsigned lengths",
         {},
         rec::Insert(std::string(200, 'k'), std::string(40000, 'v'), 1) + rec::Remove("x") +
             rec::Insert("after", "ok", 2),
         3,
         {{std::string(200, 'k'), {std::string(40000, 'v'), 1}}, {"after", {"ok", 2}}},
         kWholeFile},
        {"high bytes in key and value",
         {},
         rec::Insert("\xc3\xa9", "\xff\x80", 1),
         1,
         {{"\xc3\xa9", {"\xff\x80", 1}}},
         kWholeFile},
        {"a NUL ends the key",
         {},
         rec::Insert(std::string("a\0b", 3), "v", 1),
         1,
         {{"a", {"v", 1}}},
         kWholeFile},
        {"a NUL ends the value",
         {},
         rec::Insert("k", std::string("x\0y", 3), 1),
         1,
         {{"k", {"x", 1}}},
         kWholeFile},
        {"a leading NUL empties the value",
         xy,
         rec::Insert("x", std::string("\0z", 2), 9),
         1,
         {{"x", {"", 9}}, {"y", {"2", 0}}},
         kWholeFile},
        {"a NUL ends a removed key",
         xy,
         rec::Remove(std::string("x\0q", 3)),
         1,
         {{"y", {"2", 0}}},
         kWholeFile},
        {"a NUL-only key is the empty key",
         {{"", {"e", 1}}},
         rec::Remove(std::string(1, '\0')),
         1,
         {},
         kWholeFile},
    };
    for (const ReplayCase& c : cases) {
        Entries after;
        // Differs from kWholeFile and from any real length, so a replay that leaves it unset is
        // noticed.
        int64_t valid = -2;
        EXPECT_EQ(Replay(c.journal, c.initial, &after, &valid), c.ops) << c.name;
        EXPECT_EQ(after, c.after) << c.name;
        EXPECT_EQ(valid, c.valid == kWholeFile ? static_cast<int64_t>(c.journal.size()) : c.valid)
            << c.name;
    }
}

TEST_F(JournalReplayTest, NoFileLeavesTheMapAlone) {
    VaultMap map;
    Fill(&map, {{"a", {"1", 1}}});
    Journal j(path().c_str());
    int64_t valid = 7;
    // A missing file gives -1, while an empty one gives 0 as in the table above; both report a
    // valid length of 0.
    EXPECT_EQ(j.Replay(&map, &valid), -1);
    EXPECT_EQ(valid, 0);
    // The length argument may be left out.
    EXPECT_EQ(j.Replay(&map), -1);
    EXPECT_EQ(Snapshot(map), (Entries{{"a", {"1", 1}}}));
    EXPECT_FALSE(j.IsBegun());
}

// Bounds are exclusive, a zero bound is open, stamp 0 is never pruned, and
// the comparisons are signed.
TEST_F(JournalReplayTest, PruneSelectsByStamp) {
    // Five positive stamps, one negative and one zero. The keys name the stamps, so a failed
    // comparison shows which entry was wrongly kept or dropped.
    const Entries stamps = {{"neg", {"", -5}},   {"zero", {"", 0}},   {"s50", {"", 50}},
                            {"s100", {"", 100}}, {"s150", {"", 150}}, {"s200", {"", 200}},
                            {"s250", {"", 250}}};
    struct PruneCase {
        int32_t start, end;
        std::vector<std::string> kept;
    };
    // With 100 and 200 only s150 goes, as the entries equal to a bound stay. With -10 and 50 only
    // neg goes: -5 lies between the bounds, s50 equals the end, and zero is exempt although 0 lies
    // between them too. An unsigned comparison would turn -10 into a huge start and drop nothing.
    // With both bounds 0, all but the zero stamp go.
    const PruneCase cases[] = {
        {0, 0, {"zero"}},
        {100, 200, {"neg", "zero", "s50", "s100", "s200", "s250"}},
        {0, 100, {"zero", "s100", "s150", "s200", "s250"}},
        {100, 0, {"neg", "zero", "s50", "s100"}},
        {-10, 0, {"zero"}},
        {-10, 50, {"zero", "s50", "s100", "s150", "s200", "s250"}},
        {300, 0, {"neg", "zero", "s50", "s100", "s150", "s200", "s250"}},
    };
    for (const PruneCase& c : cases) {
        Entries after;
        int64_t valid;
        // A prune is one record, however many entries it removes, even none.
        EXPECT_EQ(Replay(rec::Prune(c.start, c.end), stamps, &after, &valid), 1);
        Entries expected;
        for (const std::string& k : c.kept) {
            // The expected entries are copied from the originals, so a changed stamp on a kept
            // entry fails as well.
            expected[k] = stamps.at(k);
        }
        EXPECT_EQ(after, expected) << "prune " << c.start << ".." << c.end;
    }
}

// A code outside 1..4 is counted and ends the replay: nothing after it is
// read, and the valid length stops before it, so that a resumed journal
// overwrites it instead of appending where replay never looks.
TEST_F(JournalReplayTest, UnknownCodeEndsTheReplay) {
    // These take 10 + 10 + 3 = 23 bytes, so the unknown code sits at offset 23, which is also the
    // expected valid length.
    const std::string before =
        rec::Insert("a", "1", 1) + rec::Insert("b", "2", 2) + rec::Remove("a");
    // If replay read on, the final clear would empty the map, and the loss of "x" would show it.
    const std::string later = rec::Insert("c", "3", 3) + rec::Clear();
    const Entries initial = {{"x", {"9", 9}}};
    for (int code : {0x00, 0x05, 0x07, 0xff}) {
        Entries after;
        int64_t valid = -2;
        // As the first byte, the code is the only thing counted, and no valid part precedes it.
        EXPECT_EQ(Replay(Bytes({code}) + later, initial, &after, &valid), 1) << code;
        EXPECT_EQ(after, initial) << code;
        EXPECT_EQ(valid, 0) << code;

        // Three complete records plus the unknown code make 4. The remove has already dropped "a",
        // so "b" joins the initial "x".
        EXPECT_EQ(Replay(before + Bytes({code}) + later, initial, &after, &valid), 4) << code;
        EXPECT_EQ(after, (Entries{{"x", {"9", 9}}, {"b", {"2", 2}}})) << code;
        EXPECT_EQ(valid, static_cast<int64_t>(before.size())) << code;
    }
}

}  // namespace
