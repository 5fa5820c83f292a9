/*
 * Recognises the dated copies of one vault by file name alone and orders them newest first.
 * CopyNames derives two prefixes from the vault path; ListCopies tries each directory entry
 * against both through ParseCopyName and folds a vault copy and a journal copy of the same time
 * into one BackupCopy. FindCopyDirectory repeats that listing under shorter and shorter endings of
 * the vault's directory until one yields a copy. No copy is opened here, so a matching name is all
 * that makes a copy count as present.
 */
#include "BackupCopies.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "FileRescue.h"
#include "FileSafety.h"

namespace {

const size_t kStampLength = 16;  // 20261221T061500Z

// The parts of a path, without empty ones: "/a//b/" -> {"a", "b"}.
std::vector<std::string> PathParts(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound is <= so that a start equal to the size still gets a round: for "/a//b/" the last
    // round finds no slash, sees an empty part, drops it and moves start past the end.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        if (slash > start) {
            parts.push_back(path.substr(start, slash - start));
        }
        start = slash + 1;
    }
    return parts;
}

// The absolute form of a directory, with links resolved when it exists.
std::string AbsoluteDirectory(const std::string& dir) {
    char resolved[PATH_MAX];
    // realpath fails for a directory that does not exist; the path is then made absolute as text
    // only, and any ".." or link in it stays as written.
    if (realpath(dir.c_str(), resolved)) {
        return resolved;
    }
    if (!dir.empty() && dir[0] == '/') {
        return dir;
    }
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof(cwd)) ? std::string(cwd) + "/" + dir : dir;
}

}  // namespace

CopyNames::CopyNames(const std::string& vaultPath, const std::string& copyDir)
    : dir(copyDir),
      vaultPrefix(BaseNameOf(vaultPath) + "."),
      journalPrefix(BaseNameOf(JournalPathFor(vaultPath.c_str()).chars()) + ".") {}

bool ParseCopyName(const std::string& name, const std::string& prefix, BackupCopy* copy) {
    // The length test comes first, so the 16 characters taken below are there in full.
    if (name.size() < prefix.size() + kStampLength || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    std::string stamp = name.substr(prefix.size(), kStampLength);
    for (size_t i = 0; i < kStampLength; i++) {
        char c = stamp[i];
        // Index 8 must be 'T', index 15 'Z' and the other fourteen digits. This tests the shape,
        // not the calendar.
        bool want = i == 8 ? c == 'T' : i == 15 ? c == 'Z' : c >= '0' && c <= '9';
        if (!want) {
            return false;
        }
    }
    std::string rest = name.substr(prefix.size() + kStampLength);
    long sequence = 1;
    if (!rest.empty()) {
        // A suffix is '-' and one to nine digits without a leading zero, so each number has one
        // spelling and the largest, 999999999, fits a 32-bit long. "-1" is refused below, because
        // the first copy of a second carries no suffix.
        if (rest.size() < 2 || rest.size() > 10 || rest[0] != '-' || rest[1] == '0' ||
            rest.find_first_not_of("0123456789", 1) != std::string::npos) {
            return false;
        }
        sequence = atol(rest.c_str() + 1);
        if (sequence < 2) {
            return false;
        }
    }
    copy->when = name.substr(prefix.size());
    copy->stamp = stamp;
    copy->sequence = sequence;
    return true;
}

bool ListCopies(const CopyNames& names, std::vector<BackupCopy>* copies, std::string* error) {
    DIR* d = opendir(names.dir.c_str());
    if (!d) {
        *error = "cannot read " + names.dir + ": " + strerror(errno);
        return false;
    }
    std::vector<BackupCopy> found;
    // Matching on `when`, suffix included, pairs the two files of one copy in whatever order
    // readdir returns them, and keeps "20261221T061500Z" apart from "20261221T061500Z-2". A
    // journal copy without its vault copy still gets an entry, with `vault` false.
    auto note = [&found](const BackupCopy& named, bool vault) {
        auto same = std::find_if(found.begin(), found.end(),
                                 [&named](const BackupCopy& c) { return c.when == named.when; });
        BackupCopy& c = same != found.end() ? *same : (found.push_back(named), found.back());
        (vault ? c.vault : c.journal) = true;
    };
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        BackupCopy named;
        if (ParseCopyName(name, names.vaultPrefix, &named)) {
            note(named, true);
        } else if (ParseCopyName(name, names.journalPrefix, &named)) {
            note(named, false);
        }
    }
    closedir(d);
    std::sort(found.begin(), found.end(),
              [](const BackupCopy& a, const BackupCopy& b) { return a.NewerThan(b); });
    *copies = found;
    return true;
}

std::string CopyStampNow() {
    time_t now = time(nullptr);
    struct tm tm;
    // UTC keeps stamps from different time zones, or from either side of a clock change, in true
    // order when compared as text.
    gmtime_r(&now, &tm);
    char buf[32];
    strftime(buf, sizeof(buf), "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

std::string ReadableWhen(const BackupCopy& copy) {
    // The suffix is not shown, so two copies made within one second read the same here.
    const std::string& s = copy.stamp;
    return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + "T" + s.substr(9, 2) +
           ":" + s.substr(11, 2) + ":" + s.substr(13, 2) + "Z";
}

std::string FindCopyDirectory(const std::string& vaultPath, const std::string& fromRoot) {
    std::vector<std::string> parts = PathParts(AbsoluteDirectory(DirectoryOf(vaultPath)));
    // Longest ending first. The last round, with skip equal to the part count, adds nothing and
    // tries `fromRoot` itself.
    for (size_t skip = 0; skip <= parts.size(); skip++) {
        std::string dir = fromRoot;
        for (size_t i = skip; i < parts.size(); i++) {
            dir += "/" + parts[i];
        }
        std::vector<BackupCopy> copies;
        std::string error;
        // A candidate that cannot be read counts the same as one without copies, and its message
        // is dropped, since most candidates need not exist.
        if (ListCopies(CopyNames(vaultPath, dir), &copies, &error) && !copies.empty()) {
            return dir;
        }
    }
    return "";
}
