// A crash can leave the journal cut at any byte. Whatever the cut, replay
// must apply exactly the records that are complete before it, count them,
// and report where the last of them ends.

#include <vector>

#include "Journal.h"
#include "TestSupport.h"

namespace {

struct Op {
    enum Kind { Clear, Prune, Insert, Remove } kind;
    std::string key, value;
    int32_t stamp, start, end;
};

Op ClearOp() {
    return {Op::Clear, "", "", 0, 0, 0};
}
Op PruneOp(int32_t start, int32_t end) {
    return {Op::Prune, "", "", 0, start, end};
}
Op InsertOp(const std::string& key, const std::string& value, int32_t stamp) {
    return {Op::Insert, key, value, stamp, 0, 0};
}
Op RemoveOp(const std::string& key) {
    return {Op::Remove, key, "", 0, 0, 0};
}

bool Write(Journal& j, const Op& op) {
    switch (op.kind) {
        case Op::Clear:
            return j.Write_Clear();
        case Op::Prune:
            return j.Write_Prune(op.start, op.end);
        case Op::Insert:
            return j.Write_Insert(op.key.c_str(), op.value.c_str(), op.stamp);
        case Op::Remove:
            return j.Write_Remove(op.key.c_str());
    }
    return false;
}

// Record sizes by the file format: clear 1, prune 9, insert 8 + K + V,
// remove 2 + K.
size_t RecordSize(const Op& op) {
    switch (op.kind) {
        case Op::Clear:
            return 1;
        case Op::Prune:
            return 9;
        case Op::Insert:
            return 8 + op.key.size() + op.value.size();
        case Op::Remove:
            return 2 + op.key.size();
    }
    return 0;
}

// What each record does to the entries, written out independently of the
// replay code.
void Apply(Entries& e, const Op& op) {
    switch (op.kind) {
        case Op::Clear:
            e.clear();
            break;
        case Op::Prune:
            for (auto it = e.begin(); it != e.end();) {
                time_t s = it->second.second;
                bool gone =
                    s != 0 && ((op.start == 0 && op.end == 0) || (op.start == 0 && s < op.end) ||
                               ((s < op.end || op.end == 0) && s > op.start));
                it = gone ? e.erase(it) : std::next(it);
            }
            break;
        case Op::Insert:
            e[op.key] = {op.value, op.stamp};
            break;
        case Op::Remove:
            e.erase(op.key);
            break;
    }
}

class JournalCutTest : public TempDirTest {};

TEST_F(JournalCutTest, EveryCutAppliesExactlyTheCompleteRecords) {
    const Entries initial = {{"perm", {"keep", 0}}, {"old", {"n", -7}}, {"mid", {"m", 50}}};
    const std::vector<Op> ops = {
        InsertOp("a", "1", 100),
        InsertOp("b", "", 0),
        InsertOp("c", "xyz", -5),
        InsertOp("a", "22", 200),
        RemoveOp("c"),
        RemoveOp("missing"),
        PruneOp(0, 150),
        InsertOp(std::string(40, 'k'), std::string(300, 'v'), 160),
        InsertOp("", "empty key", 170),
        PruneOp(165, 0),
        ClearOp(),
        InsertOp("d", "after clear", 7),
        InsertOp("mid", "back", -1),
        RemoveOp(""),
        PruneOp(0, 0),
        InsertOp("e", "last", 0),
    };

    // Write the journal through the writer; note where each record ends and
    // what the entries are after it.
    std::string path = Path("v.journal");
    Journal writer(path.c_str());
    ASSERT_TRUE(writer.Begin());
    std::vector<int64_t> ends;
    std::vector<Entries> states = {initial};
    int64_t offset = 0;
    for (const Op& op : ops) {
        ASSERT_TRUE(Write(writer, op));
        offset += static_cast<int64_t>(RecordSize(op));
        ends.push_back(offset);
        states.push_back(states.back());
        Apply(states.back(), op);
    }
    writer.End();
    const std::string whole = ReadFile(path);
    ASSERT_EQ(static_cast<int64_t>(whole.size()), offset);

    size_t complete = 0;  // records that end at or before the cut
    for (size_t cut = 0; cut <= whole.size(); cut++) {
        while (complete < ends.size() && ends[complete] <= static_cast<int64_t>(cut)) {
            complete++;
        }
        WriteFile(path, whole.substr(0, cut));
        VaultMap map;
        Fill(&map, initial);
        int64_t valid = -2;
        ASSERT_EQ(Journal(path.c_str()).Replay(&map, &valid), static_cast<int>(complete))
            << "cut at " << cut;
        ASSERT_EQ(valid, complete ? ends[complete - 1] : 0) << "cut at " << cut;
        ASSERT_EQ(Snapshot(map), states[complete]) << "cut at " << cut;
    }
}

}  // namespace
