/*
 * Turns a script source into compiled bytes by running the external compiler as a child process
 * and reading back the file it wrote. CompileScript makes a temporary directory, builds the
 * argument list, waits for the child and loads the result through ReadFileBytes. A compile that
 * fails at any of these steps leaves its reason in *error.
 */
#include "ScriptCompiler.h"

#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "HostPaths.h"

extern char** environ;

namespace {

// Runs argv[0] from PATH with its stdout sent to our stderr; the exit code,
// or -1 when it could not be started or did not exit normally.
int RunWithStdoutOnStderr(const std::vector<std::string>& args) {
    // These pointers borrow the strings in args, which outlive the spawn; the list must end in a
    // null pointer.
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status;
    // A child killed by a signal also gives -1, so CompileScript reports it as a compiler that
    // cannot be run.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        return false;
    }
    bytes->clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes->insert(bytes->end(), chunk, chunk + n);
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart, so an empty file
    // succeeds with no bytes.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool CompileScript(const std::string& source, const std::vector<std::string>& includeDirs,
                   std::vector<uint8_t>* image, std::string* error) {
    const char* tmp = getenv("TMPDIR");
    std::string dirTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarvo-host.XXXXXX";
    // mkdtemp fills in the X's in place, so from here dirTemplate is the real directory's path.
    if (!mkdtemp(&dirTemplate[0])) {
        *error = "cannot create a temporary directory in " + dirTemplate;
        return false;
    }
    std::string out = dirTemplate + "/script.amx";
    std::vector<std::string> args = {EmbryoCompiler(), source};
    for (const std::string& dir : includeDirs) {
        // A source tree may lack a directory git does not keep while empty.
        if (IsDirectory(dir)) {
            args.push_back("-i");
            args.push_back(dir);
        }
    }
    args.push_back("-o");
    args.push_back(out);
    int rc = RunWithStdoutOnStderr(args);
    bool ok = false;
    if (rc < 0) {
        *error = "cannot run " + args[0];
    } else if (rc != 0) {
        *error = "compilation failed (" + args[0] + " exit code " + std::to_string(rc) + ")";
    } else if (!ReadFileBytes(out, image)) {
        *error = "the compiler wrote no " + out;
    } else {
        ok = true;
    }
    // Reached on success and failure alike; the file goes first because rmdir removes only an
    // empty directory.
    unlink(out.c_str());
    rmdir(dirTemplate.c_str());
    return ok;
}
