/*
 * Turns what a run left on disk into data the harness can compare with its model, and supplies the
 * file and directory helpers that runs use. Reading a vault loads its file into a map, then
 * replays the journal over that same map, with a snapshot taken after each step. Separately, the
 * raw journal bytes can be decoded into records, or walked record by record to find bytes that the
 * harness cannot have written. The two journal paths are independent: the walk parses the layout
 * itself and does not use the decoder.
 */
#include "DiskState.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "FileDecode.h"
#include "FileRescue.h"
#include "Journal.h"
#include "MapEntries.h"
#include "VaultFile.h"
#include "VaultMap.h"

namespace crash {

DiskEntries DiskEntriesOf(const VaultMap& map) {
    DiskEntries out;
    for (const fb::SlotEntry& s : fb::LiveSlots(map)) {
        out[s.key] = DiskEntry{s.value, s.stamp};
    }
    return out;
}

VaultDisk ReadVaultDisk(const std::string& dir, const std::string& name) {
    VaultDisk d;
    std::string vaultPath = dir + "/" + name + ".vault";
    VaultMap map;
    d.load = ReadVaultFile(vaultPath.c_str(), &map);
    // This snapshot must come before Replay, which works on the same map; taken later, it would no
    // longer show what the vault file holds by itself.
    d.file = DiskEntriesOf(map);
    struct stat st;
    d.emptyFile = stat(vaultPath.c_str(), &st) == 0 && st.st_size == 0;
    AString journalPath = JournalPathFor(vaultPath.c_str());
    d.journal = stat(journalPath.chars(), &st) == 0;
    // The size counts only if the second stat succeeded, since st was first filled for the vault
    // file and may still hold that size.
    d.journalBytes = d.journal ? static_cast<size_t>(st.st_size) : 0;
    Journal journal(journalPath.chars());
    d.replayed = journal.Replay(&map);
    d.entries = DiskEntriesOf(map);
    return d;
}

std::vector<Record> ParseJournal(const std::string& b) {
    std::vector<Record> out;
    for (const fb::JournalRecordBytes& d : fb::DecodeJournal(b).records) {
        Record r;
        // The text the module takes from the bytes: up to a NUL.
        r.key = fb::CText(d.key);
        r.value = fb::CText(d.value);
        // Start and end are filled only for Prune and the stamp only for Insert; for the other
        // kinds they stay as Record initialises them.
        switch (d.code) {
            case fb::JournalRecordBytes::Clear:
                r.kind = Record::Clear;
                break;
            case fb::JournalRecordBytes::Prune:
                r.kind = Record::Prune;
                r.start = d.start;
                r.end = d.end;
                break;
            case fb::JournalRecordBytes::Insert:
                r.kind = Record::Insert;
                r.stamp.value = d.stamp;
                break;
            case fb::JournalRecordBytes::Remove:
                r.kind = Record::Remove;
                break;
        }
        out.push_back(r);
    }
    return out;
}

namespace {

// A value the harness writes: letters, two of them taking turns (MakeValue).
bool GeneratedValue(const char* p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        // From the third letter on, each must equal the one two places back: "ababa" passes, "abc"
        // fails at i = 2 because c differs from a. An empty value passes.
        if (p[i] < 'a' || p[i] > 'z' || (i >= 2 && p[i] != p[i - 2])) {
            return false;
        }
    }
    return true;
}

// Whether `n` bytes at `p` begin some key of length `length`.
bool KeyStart(const char* p, size_t n, size_t length, const std::vector<std::string>& keys) {
    for (const std::string& k : keys) {
        // With n = 0 the comparison matches trivially, so a record cut right after its length byte
        // still needs some key of that length.
        if (k.size() == length && k.compare(0, n, p, n) == 0) {
            return true;
        }
    }
    return false;
}

// Checks the record at b[at...] as far as the bytes go: true when what is
// there could begin (or be) a record the harness wrote; `end` gets the offset
// after it when it is complete, else npos.
bool PlausibleRecord(const std::string& b, size_t at, const std::vector<std::string>& keys,
                     size_t* end) {
    *end = std::string::npos;
    // Gives 0 for an offset past the end, where the plain unsigned subtraction would wrap to a
    // huge count.
    auto left = [&](size_t from) { return from <= b.size() ? b.size() - from : 0; };
    unsigned char code = static_cast<unsigned char>(b[at]);
    size_t p = at + 1;
    if (code == 1) {
        *end = p;
        return true;
    }
    if (code == 2) {
        if (left(p) >= 8) {
            *end = p + 8;
        }
        return true;
    }
    if (code != 3 && code != 4) {
        return false;
    }
    if (code == 3) {
        if (left(p) < 4) {
            return true;
        }
        p += 4;  // stamp: any
    }
    if (left(p) < 1) {
        return true;
    }
    size_t k = static_cast<unsigned char>(b[p++]);
    size_t have = std::min(k, left(p));
    // The bytes present are checked before a short key is accepted as cut off, so a torn tail with
    // foreign bytes is still rejected.
    if (!KeyStart(b.data() + p, have, k, keys)) {
        return false;
    }
    if (have < k) {
        return true;
    }
    p += k;
    if (code == 4) {
        *end = p;
        return true;
    }
    if (left(p) < 2) {
        return true;
    }
    // The length is stored low byte first: bytes 0x2C 0x01 give 44 + 256 = 300.
    size_t v = static_cast<unsigned char>(b[p]) | static_cast<unsigned char>(b[p + 1]) << 8;
    p += 2;
    have = std::min(v, left(p));
    if (!GeneratedValue(b.data() + p, have)) {
        return false;
    }
    if (have == v) {
        *end = p + v;
    }
    return true;
}

}  // namespace

std::string JournalShapeProblem(const std::string& b, const std::vector<std::string>& keys) {
    size_t at = 0;
    while (at < b.size()) {
        size_t end;
        if (!PlausibleRecord(b, at, keys, &end)) {
            return "no record the harness wrote begins at offset " + std::to_string(at) + " of " +
                   std::to_string(b.size());
        }
        if (end == std::string::npos) {
            return "";  // the cut-off start of a record: the torn tail
        }
        // A complete record takes at least its code byte, so the walk always advances. A code 4
        // record at offset 0 with a 3-byte key ends at 1 + 1 + 3 = 5, where the next one must
        // begin.
        at = end;
    }
    return "";
}

// A file that cannot be opened gives the same empty string as an empty one, so a missing journal
// passes the shape check.
std::string ReadFileBytes(const std::string& path) {
    std::string s;
    FILE* fp = fopen(path.c_str(), "rb");
    if (!fp) {
        return s;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) {
        s.append(buf, n);
    }
    fclose(fp);
    return s;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    FILE* fp = fopen(path.c_str(), "wb");
    if (!fp) {
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    // The close comes first in the test so that it happens even after a short write; its result
    // matters because buffered bytes may only fail to reach the file here.
    return fclose(fp) == 0 && ok;
}

std::vector<std::string> FilesContaining(const std::string& dir, const std::string& part) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) {
        return out;
    }
    while (struct dirent* e = readdir(d)) {
        if (strstr(e->d_name, part.c_str())) {
            out.push_back(e->d_name);
        }
    }
    closedir(d);
    return out;
}

bool MakeDirs(const std::string& dir) {
    // The search starts at 1 to skip a leading slash: "/a/b" makes "/a", then "/a/b". Failures of
    // mkdir are ignored, as a level may already exist, and the final stat decides.
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        mkdir(dir.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveTree(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d) {
        while (struct dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
                continue;
            }
            std::string path = dir + "/" + e->d_name;
            struct stat st;
            // lstat does not follow links, so a symbolic link to a directory is unlinked and its
            // target left alone.
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                RemoveTree(path);
            } else {
                unlink(path.c_str());
            }
        }
        closedir(d);
        rmdir(dir.c_str());
    }
    struct stat st;
    // Success means that nothing is left at the path, so a directory that never existed also
    // counts as removed.
    return lstat(dir.c_str(), &st) != 0;
}

bool CopyTree(const std::string& from, const std::string& to) {
    // The target must not exist yet but its parent must, so a caller that reuses a path has to
    // remove the old tree first.
    if (mkdir(to.c_str(), 0755) != 0) {
        return false;
    }
    DIR* d = opendir(from.c_str());
    if (!d) {
        return false;
    }
    bool ok = true;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
            continue;
        }
        std::string src = from + "/" + e->d_name, dst = to + "/" + e->d_name;
        struct stat st;
        if (lstat(src.c_str(), &st) != 0) {
            ok = false;
        } else if (S_ISDIR(st.st_mode)) {
            // The copy stands before "&& ok" so that one failure does not stop the remaining
            // entries from being copied.
            ok = CopyTree(src, dst) && ok;
        } else {
            ok = WriteFileBytes(dst, ReadFileBytes(src)) && ok;
        }
    }
    closedir(d);
    return ok;
}

}  // namespace crash
