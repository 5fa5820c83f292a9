// shared status: what each shared vault's ".shared" file says of its
// replication: the changes waiting for Redis, the last acknowledgement and
// the server and epoch it belongs to.

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "Command.h"
#include "ExitCodes.h"
#include "SharedFile.h"
#include "TextForm.h"

namespace {

// The size test has to come first: for a string shorter than the tail the subtraction would wrap
// around, and compare throws when its start lies beyond the end.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The ".shared" files a path names: itself, the one beside a vault file, or
// every one below a directory, in name order.
std::vector<std::string> SharedFilesOf(const std::string& path) {
    std::vector<std::string> files;
    // With an error_code these calls report failure instead of throwing. A path that does not
    // exist makes is_directory false and is then treated as a file name.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        // The step is increment(ec) because ++ would throw on an error. It runs before the loop's
        // test and sets ec afresh, so an error that is_regular_file left there does not end the
        // walk.
        for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::string p = it->path().string();
            if (EndsWith(p, ".shared") && it->is_regular_file(ec)) {
                files.push_back(p);
            }
        }
        // Directory iteration has no specified order, so without the sort the listing could change
        // from run to run.
        std::sort(files.begin(), files.end());
    } else if (EndsWith(path, ".shared")) {
        files.push_back(path);
    } else {
        // Nothing checks here that the file exists; a missing one comes to light when RunShared
        // fails to summarize it.
        files.push_back(SharedPathFor(path.c_str()).chars());
    }
    return files;
}

// Divisions round down, and a larger unit starts at two of it, so "1 days" cannot appear: 119
// gives "119 s ago", 120 gives "2 min ago", 7200 "2 h ago" and 172800 "2 days ago". A negative age
// means the stamp is ahead of this machine's clock.
std::string Age(int64_t seconds) {
    if (seconds < 0) {
        return "in the future";
    }
    if (seconds < 120) {
        return std::to_string(seconds) + " s ago";
    }
    if (seconds < 7200) {
        return std::to_string(seconds / 60) + " min ago";
    }
    if (seconds < 2 * 86400) {
        return std::to_string(seconds / 3600) + " h ago";
    }
    return std::to_string(seconds / 86400) + " days ago";
}

int RunShared(const Args& args, std::ostream& out, std::ostream& err) {
    if (args.positional[0] != "status") {
        return Fail(err, "shared", Exit_Usage,
                    "unknown subcommand \"" + args.positional[0] + "\" (status)");
    }
    int status = Exit_Ok;
    // Read once, so the ages of all the files are measured from the same moment.
    int64_t now = static_cast<int64_t>(time(nullptr));
    for (size_t i = 1; i < args.positional.size(); i++) {
        for (const std::string& file : SharedFilesOf(args.positional[i])) {
            SharedFileSummary s;
            if (!SummarizeSharedFile(file.c_str(), &s)) {
                // A failure does not stop the run: the remaining files are still shown, and a
                // later good file does not reset the status.
                status = Fail(err, "shared", Exit_NoFile,
                              file + ": no shared vault's file (never shared, or not readable)");
                continue;
            }
            // The cast makes the id print as a number; an 8-bit integer would go to the stream as
            // a character.
            out << file << "\n"
                << "  server id     " << static_cast<int>(s.state.id) << "\n"
                << "  outbox        " << s.unacknowledged << " changes not acknowledged by Redis"
                << (s.unacknowledged ? "" : " (in sync)") << "; " << s.retained
                << " acknowledged ones kept for a failover\n"
                << "  last sync     ";
            // Zero stands for no acknowledgement yet, and must not reach Age, which would count
            // the days since 1970.
            if (s.state.lastSync > 0) {
                out << StampUtc(static_cast<int32_t>(s.state.lastSync)) << " ("
                    << Age(now - s.state.lastSync) << ")\n";
            } else {
                out << "never\n";
            }
            // The time shown is that of the last acknowledgement, since the changes' own times are
            // not consulted: 3 changes and a lastSync 300 s back give "3 changes, waiting since at
            // least 5 min ago". The std::string around the literals gives both branches of each
            // conditional one type.
            out << "  lag           "
                << (s.unacknowledged == 0
                        ? std::string("none")
                        : std::to_string(s.unacknowledged) + " changes, waiting since at least " +
                              (s.state.lastSync > 0 ? Age(now - s.state.lastSync)
                                                    : std::string("the first change")))
                << "\n"
                << "  last change   sequence number " << s.state.lastSeq << ", Redis has "
                << s.ackedSeq << "\n"
                << "  feed          change " << s.state.feedNumber << " applied (entry "
                << (s.state.feedId.empty() ? "-" : s.state.feedId.chars()) << ")\n"
                << "  Redis copy    " << (s.state.epoch.empty() ? "-" : s.state.epoch.chars())
                << "\n"
                << "  versions      " << s.versions << " keys\n"
                << "  counters      " << s.counters << " keys\n";
        }
    }
    return status;
}

}  // namespace

// The minimum of 2 stands for the word "status" and one PATH; RunShared relies on it when it reads
// positional[0] unchecked.
const Command kSharedCommand = {
    "shared",
    "shared status PATH...",
    "The replication of shared vaults: outbox, lag, last sync.",
    "For each shared vault (a vault named shared/...), reads the .shared file\n"
    "beside its vault file, as the server last wrote it, and shows: the server\n"
    "id that wrote it; the outbox, the changes Redis has not acknowledged yet,\n"
    "and the acknowledged ones kept to be sent again after a failover; when\n"
    "Redis last acknowledged a change; the lag, the changes waiting and since\n"
    "when; the last sequence number handed out and the last Redis has; the\n"
    "vault's change number last applied from the feed; the epoch of Redis's\n"
    "copy; how many keys have versions, and how many are counters (changed by\n"
    "adds since their last set).\n"
    "\n"
    "PATH is a vault file (its .shared file is read), a .shared file, or a\n"
    "directory, whose .shared files are all shown. A running server writes\n"
    "the file's outbox as changes come and its acknowledgements with its\n"
    "writes; the rest at open and close. Nothing is written.\n",
    {},
    {},
    2,
    1000000,
    RunShared,
};
