/*
 * Launches a private redis-server as a child process and talks to it through hiredis over a unix
 * socket. Commands and readings go through Command, which asks Socket for the path, and Socket
 * makes the single attempt to start the server. A failed start leaves the path empty, so later
 * calls return "" or -1 without trying again. The child's id is kept for the destructor, which
 * ends it.
 */
#include "RedisServer.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <vector>

extern "C" {
#include <hiredis/sds.h>
}
#include <hiredis/hiredis.h>

#include "Rows.h"

namespace bench {

RedisServer& RedisServer::Get() {
    static RedisServer server;
    return server;
}

RedisServer::~RedisServer() {
    // The id is positive only while a forked child has not been reaped; kill with -1 would signal
    // every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

void RedisServer::Start() {
    // Set before any step that can fail, so that Socket does not repeat a failed start.
    started_ = true;
    std::string dir = ScratchPath("redis");
    mkdir(dir.c_str(), 0700);
    // Absolute: redis-server moves into --dir before it reads the rest.
    char* absolute = realpath(dir.c_str(), nullptr);
    if (!absolute) {
        return;
    }
    dir = absolute;
    free(absolute);
    std::string socket = dir + "/redis.sock";
    pid_t pid = fork();
    if (pid == 0) {
        execlp("redis-server", "redis-server", "--port", "0", "--unixsocket", socket.c_str(),
               "--dir", dir.c_str(), "--save", "", "--appendonly", "no", "--logfile",
               (dir + "/redis.log").c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails; _exit leaves the parent's exit handlers and copied stdio
        // buffers alone.
        _exit(127);
    }
    if (pid < 0) {
        return;
    }
    pid_ = pid;
    // Up to 200 tries with 20 ms between them, so about 4 seconds for the server to start
    // listening.
    for (int i = 0; i < 200; i++) {
        redisContext* c = redisConnectUnix(socket.c_str());
        if (c && !c->err) {
            redisFree(c);
            socket_ = socket;
            return;
        }
        if (c) {
            redisFree(c);
        }
        // Reaps a child that has already ended and clears its id, so the destructor does not
        // signal it.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(20000);
    }
}

const std::string& RedisServer::Socket() {
    if (!started_) {
        Start();
    }
    return socket_;
}

std::string RedisServer::Command(const std::string& words) {
    if (Socket().empty()) {
        return "";
    }
    redisContext* c = redisConnectUnix(socket_.c_str());
    if (!c || c->err) {
        if (c) {
            redisFree(c);
        }
        return "";
    }
    std::vector<std::string> parts;
    std::istringstream in(words);
    for (std::string w; in >> w;) {
        parts.push_back(w);
    }
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const std::string& p : parts) {
        // These pointers lead into parts, which must not change until the command is sent.
        argv.push_back(p.c_str());
        lengths.push_back(p.size());
    }
    redisReply* r = static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()));
    std::string out;
    if (r) {
        if (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS) {
            out.assign(r->str, r->len);
        } else if (r->type == REDIS_REPLY_INTEGER) {
            out = std::to_string(r->integer);
        }
        freeReplyObject(r);
    }
    redisFree(c);
    return out;
}

long long RedisServer::UsedMemory() {
    std::string info = Command("INFO memory");
    size_t at = info.find("used_memory:");
    // 12 is the length of "used_memory:", so the number is read from just after the colon.
    return at == std::string::npos ? -1 : atoll(info.c_str() + at + 12);
}

double RedisServer::ProcessorSeconds() {
    std::string info = Command("INFO cpu");
    size_t sys = info.find("used_cpu_sys:"), user = info.find("used_cpu_user:");
    if (sys == std::string::npos || user == std::string::npos) {
        return -1;
    }
    return atof(info.c_str() + sys + 13) + atof(info.c_str() + user + 14);
}

void RedisServer::FlushAll() {
    Command("FLUSHALL");
}

}  // namespace bench
