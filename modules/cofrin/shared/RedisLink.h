#ifndef COFRIN_SHARED_REDISLINK_H
#define COFRIN_SHARED_REDISLINK_H

#include <stddef.h>

#include "AString.h"

struct redisContext;
struct redisReply;

// One connection to a Redis server, never waited on: commands are queued
// in memory, Pump writes what the socket takes and reads what has arrived,
// and NextReply hands over the replies parsed so far, in the order of the
// commands. Any failure closes the connection; the caller connects again.
class RedisLink {
public:
    RedisLink() : m_Context(nullptr), m_Ready(false) {}
    ~RedisLink() { Drop(); }
    RedisLink(const RedisLink&) = delete;
    RedisLink& operator=(const RedisLink&) = delete;

    // Starts connecting to "host:port" or to a unix socket path (anything
    // with a '/'). False, with the reason in Error(), when that fails at once.
    bool Connect(const char* address);
    void Drop();
    bool Open() const { return m_Context != nullptr; }

    // Queues one command; nothing is sent before Pump.
    void Send(int argc, const char** argv, const size_t* lengths);
    void SendFormatted(const char* command, size_t length);
    // Moves bytes both ways without blocking. False when the connection
    // failed (it is closed then).
    bool Pump();
    // The next whole reply, which the caller frees with FreeReply; null when
    // none has arrived.
    redisReply* NextReply();
    static void FreeReply(redisReply* reply);
    // Bytes queued and not yet written.
    size_t Unsent() const;

    const char* Error() const { return m_Error.chars(); }

private:
    bool Fail(const char* what);

    redisContext* m_Context;
    // The connect has completed, so writes may go.
    bool m_Ready;
    AString m_Error;
};

#endif
