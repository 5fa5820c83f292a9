#include "RedisLink.h"

#include <errno.h>
// The string header of the client library declares its functions without C
// linkage; taken first, inside it, the client's own header finds it done.
extern "C" {
#include <hiredis/sds.h>
}
#include <hiredis/hiredis.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "SafeSprintf.h"

namespace {

// What one read of the client library takes at most, and how many reads a
// Pump makes while they come full.
const size_t kClientReadBytes = 16 * 1024;
const int kReadsPerPump = 4;

}  // namespace

bool RedisLink::Connect(const char* address) {
    Drop();
    m_Error = AString("");
    if (strchr(address, '/')) {
        m_Context = redisConnectUnixNonBlock(address);
    } else {
        const char* colon = strrchr(address, ':');
        char host[256];
        int port = 6379;
        size_t length = colon ? static_cast<size_t>(colon - address) : strlen(address);
        if (length >= sizeof(host)) {
            return Fail("the address is too long");
        }
        memcpy(host, address, length);
        host[length] = '\0';
        if (colon) {
            port = atoi(colon + 1);
        }
        m_Context = redisConnectNonBlock(host, port);
    }
    if (!m_Context) {
        return Fail("out of memory");
    }
    if (m_Context->err) {
        return Fail(m_Context->errstr);
    }
    return true;
}

void RedisLink::Drop() {
    if (m_Context) {
        redisFree(m_Context);
        m_Context = nullptr;
    }
    m_Ready = false;
}

bool RedisLink::Fail(const char* what) {
    m_Error = AString(what);
    Drop();
    return false;
}

void RedisLink::Send(int argc, const char** argv, const size_t* lengths) {
    if (m_Context) {
        redisAppendCommandArgv(m_Context, argc, argv, lengths);
    }
}

void RedisLink::SendFormatted(const char* command, size_t length) {
    if (m_Context) {
        redisAppendFormattedCommand(m_Context, command, length);
    }
}

size_t RedisLink::Unsent() const {
    return m_Context && m_Context->obuf ? sdslen(m_Context->obuf) : 0;
}

bool RedisLink::Pump() {
    if (!m_Context) {
        return false;
    }
    struct pollfd p;
    p.fd = m_Context->fd;
    p.events = POLLIN | (Unsent() || !m_Ready ? POLLOUT : 0);
    p.revents = 0;
    if (poll(&p, 1, 0) < 0) {
        return errno == EINTR;
    }
    if (!m_Ready) {
        if (!(p.revents & (POLLOUT | POLLERR | POLLHUP))) {
            return true;
        }
        int error = 0;
        socklen_t size = sizeof(error);
        if (getsockopt(m_Context->fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error) {
            return Fail(strerror(error ? error : errno));
        }
        m_Ready = true;
    }
    if (Unsent() && (p.revents & POLLOUT)) {
        // Written here rather than by the client library, with
        // MSG_NOSIGNAL: a write to a Redis that just died must fail with
        // EPIPE, not raise SIGPIPE, which would end the whole server.
        ssize_t put = send(m_Context->fd, m_Context->obuf, Unsent(), MSG_NOSIGNAL);
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return Fail(strerror(errno));
        }
        if (put > 0) {
            sdsrange(m_Context->obuf, put, -1);
        }
    }
    if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
        // The client library reads 16 KiB at a time; a read that came full
        // may have left more. Up to kReadsPerPump of them a step let a
        // server that reads a busy feed or a resync take 64 KiB a frame
        // instead of 16, while what a step parses stays bounded.
        for (int reads = 0; reads < kReadsPerPump; reads++) {
            size_t before = m_Context->reader->len;
            if (redisBufferRead(m_Context) != REDIS_OK) {
                return Fail(m_Context->errstr);
            }
            if (m_Context->reader->len - before < kClientReadBytes) {
                break;
            }
        }
    }
    return true;
}

redisReply* RedisLink::NextReply() {
    if (!m_Context) {
        return nullptr;
    }
    void* reply = nullptr;
    if (redisGetReply(m_Context, &reply) != REDIS_OK) {
        Fail(m_Context->errstr);
        return nullptr;
    }
    return static_cast<redisReply*>(reply);
}

void RedisLink::FreeReply(redisReply* reply) {
    freeReplyObject(reply);
}
