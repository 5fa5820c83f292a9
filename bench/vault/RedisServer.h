#ifndef COFRIN_BENCH_VAULT_REDISSERVER_H
#define COFRIN_BENCH_VAULT_REDISSERVER_H

#include <sys/types.h>

#include <string>

namespace bench {

// A throw-away redis-server on a unix socket in the scratch directory,
// started on first use and stopped (by its process id) at exit. Null
// socket when redis-server cannot be started here.
class RedisServer {
public:
    static RedisServer& Get();
    // The socket path; "" when there is no server.
    const std::string& Socket();
    // Runs a command given as words (blocking, for set-up and readings),
    // and returns its reply as text; "" on failure.
    std::string Command(const std::string& words);
    // used_memory from INFO, in bytes; -1 on failure.
    long long UsedMemory();
    // Redis's processor time so far (used_cpu_user + used_cpu_sys from
    // INFO), in seconds; -1 on failure.
    double ProcessorSeconds();
    void FlushAll();
    ~RedisServer();

private:
    RedisServer() = default;
    void Start();

    bool started_ = false;
    pid_t pid_ = -1;
    std::string socket_;
};

}  // namespace bench

#endif
