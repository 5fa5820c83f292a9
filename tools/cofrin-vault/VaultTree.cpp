/*
 * Walks directory trees and creates directories. WalkTree starts the recursive Walk at the root,
 * and FindVaultFiles filters what it reports down to vault files and sorts them. MakeDirectories
 * works on its own, making the topmost missing parent first.
 */
#include "VaultTree.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

// The string must be longer than the ending, so a path that is just ".vault" does not match.
bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool Walk(const std::string& root, const std::string& relative,
          const std::function<void(const std::string&, const struct stat&)>& each,
          std::string* error) {
    std::string dir = relative.empty() ? root : root + "/" + relative;
    DIR* d = opendir(dir.c_str());
    if (!d) {
        *error = "cannot read " + dir + ": " + strerror(errno);
        return false;
    }
    // Subdirectories are collected here and entered only after closedir, so one directory is open
    // at a time however deep the tree goes.
    std::vector<std::string> subdirectories;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        // With lstat a link to a directory shows up as a link, so it goes to `each` instead of
        // being walked.
        if (lstat((root + "/" + rel).c_str(), &st) != 0) {
            continue;  // gone meanwhile
        }
        if (S_ISDIR(st.st_mode)) {
            subdirectories.push_back(rel);
        } else {
            each(rel, st);
        }
    }
    closedir(d);
    for (const std::string& sub : subdirectories) {
        // The first directory that cannot be read ends the whole walk; what `each` was given
        // before that is not taken back.
        if (!Walk(root, sub, each, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool WalkTree(const std::string& root,
              const std::function<void(const std::string& relative, const struct stat& st)>& each,
              std::string* error) {
    return Walk(root, "", each, error);
}

bool FindVaultFiles(const std::string& root, std::vector<std::string>* relative,
                    std::string* error) {
    relative->clear();
    auto vault = [&root, relative](const std::string& rel, const struct stat& st) {
        // A link counts when it leads to a regular file, which takes a stat that follows it. A
        // dangling link fails that stat and is left out.
        struct stat target;
        if (EndsWith(rel, ".vault") &&
            (S_ISREG(st.st_mode) ||
             (S_ISLNK(st.st_mode) && stat((root + "/" + rel).c_str(), &target) == 0 &&
              S_ISREG(target.st_mode)))) {
            relative->push_back(rel);
        }
    };
    if (!WalkTree(root, vault, error)) {
        return false;
    }
    // readdir promises no order. After a failed walk the list is left partly filled and unsorted.
    std::sort(relative->begin(), relative->end());
    return true;
}

bool MakeDirectories(const std::string& dir, unsigned mode) {
    struct stat st;
    if (dir.empty() || stat(dir.c_str(), &st) == 0) {
        if (!dir.empty() && !S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        return true;
    }
    size_t slash = dir.find_last_of('/');
    // For "a/b/c" this recurses on "a/b" and then "a". The test for slash > 0 ends it at a path
    // like "/c", whose parent is the root.
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(dir.substr(0, slash), mode)) {
        return false;
    }
    // EEXIST counts as success: another process may have made the directory since the stat, and
    // for "a/b/" the recursion has just made "a/b".
    return mkdir(dir.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST;
}
