/*
 * Maps hash slots to node addresses and reads from error replies where a command should go
 * instead. KeySlot turns a key into a slot, and Owner turns the slot into an address through
 * m_Owner, whose entries are positions in nodes_ plus one. Take rewrites the whole slot table from
 * a node's reply, while Set changes a single slot, as a Moved result of ParseRedirect calls for.
 * Neither removes addresses from nodes_, so stored positions stay valid until Clear drops both
 * together.
 */
#include "ClusterMap.h"

#include <arpa/inet.h>
#include <hiredis/hiredis.h>
#include <stdlib.h>
#include <string.h>

#include "FilePaths.h"
#include "SafeSprintf.h"

// The '}' is searched only after the first '{', so "}{a}" hashes just "a", while "{}a" has an
// empty tag and is hashed whole. Each byte enters at the top of the CRC, high bit first:
// "123456789" gives 0x31c3, slot 12739.
uint16_t KeySlot(const char* key, size_t length) {
    const char* open = static_cast<const char*>(memchr(key, '{', length));
    if (open) {
        size_t rest = length - static_cast<size_t>(open + 1 - key);
        const char* close = static_cast<const char*>(memchr(open + 1, '}', rest));
        if (close && close > open + 1) {
            key = open + 1;
            length = static_cast<size_t>(close - key);
        }
    }
    uint16_t crc = 0;
    for (size_t i = 0; i < length; i++) {
        crc = static_cast<uint16_t>(crc ^ (static_cast<uint8_t>(key[i]) << 8));
        for (int bit = 0; bit < 8; bit++) {
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    // The mask equals a modulo only because kClusterSlots is a power of two.
    return static_cast<uint16_t>(crc & (kClusterSlots - 1));
}

bool ConnectsWithoutLookup(const char* address) {
    if (strchr(address, '/')) {
        return true;
    }
    // The last colon, since an IPv6 host has colons of its own: "::1:6379" splits into "::1" and
    // the port, which is not checked.
    const char* colon = strrchr(address, ':');
    if (!colon) {
        return false;
    }
    AString host(address, static_cast<size_t>(colon - address));
    unsigned char bytes[16];
    return inet_pton(AF_INET, host.chars(), bytes) == 1 ||
           inet_pton(AF_INET6, host.chars(), bytes) == 1;
}

AString AddressWithHostOf(const char* from, const char* port) {
    const char* colon = strrchr(from, ':');
    AString host(from, colon ? static_cast<size_t>(colon - from) : strlen(from));
    return Concat(Concat(host.chars(), ":").chars(), port);
}

ClusterMap::ClusterMap() {
    memset(m_Owner, 0, sizeof(m_Owner));
}

void ClusterMap::Clear() {
    // The strings were made with new in _Index and belong to nodes_; a pointer Owner gave out
    // earlier dies here.
    for (size_t i = 0; i < nodes_.length(); i++) {
        delete nodes_[i];
    }
    nodes_.shrinkTo(0);
    memset(m_Owner, 0, sizeof(m_Owner));
}

// A known address gives its old position, so slots served by the same node share one string.
uint16_t ClusterMap::_Index(const char* address) {
    for (size_t i = 0; i < nodes_.length(); i++) {
        if (strcmp(nodes_[i]->chars(), address) == 0) {
            return static_cast<uint16_t>(i);
        }
    }
    nodes_.append(new AString(address));
    return static_cast<uint16_t>(nodes_.length() - 1);
}

void ClusterMap::Set(uint16_t slot, const char* address) {
    if (slot < kClusterSlots && *address) {
        m_Owner[slot] = static_cast<uint16_t>(_Index(address) + 1);
    }
}

const char* ClusterMap::Owner(uint16_t slot) const {
    uint16_t i = slot < kClusterSlots ? m_Owner[slot] : 0;
    return i ? nodes_[i - 1]->chars() : "";
}

bool ClusterMap::Take(const redisReply* reply, const char* from) {
    if (!reply || reply->type != REDIS_REPLY_ARRAY) {
        return false;
    }
    // Only slots the reply lists get an owner again, so an empty array leaves the whole table
    // without one.
    memset(m_Owner, 0, sizeof(m_Owner));
    // Each range: [first slot, last slot, [ip, port, id...] of the master,
    // then its replicas].
    for (size_t i = 0; i < reply->elements; i++) {
        const redisReply* range = reply->element[i];
        if (!range || range->type != REDIS_REPLY_ARRAY || range->elements < 3 ||
            range->element[0]->type != REDIS_REPLY_INTEGER ||
            range->element[1]->type != REDIS_REPLY_INTEGER) {
            continue;
        }
        const redisReply* master = range->element[2];
        if (master->type != REDIS_REPLY_ARRAY || master->elements < 2 ||
            master->element[0]->type != REDIS_REPLY_STRING ||
            master->element[1]->type != REDIS_REPLY_INTEGER) {
            continue;
        }
        char port[16];
        SafeSprintf(port, sizeof(port), "%lld", master->element[1]->integer);
        const char* ip = master->element[0]->str;
        // A node that does not know its own address is listed without one.
        AString address = *ip && strcmp(ip, "?") != 0 ? Concat(Concat(ip, ":").chars(), port)
                                                      : AddressWithHostOf(from, port);
        long long first = range->element[0]->integer, last = range->element[1]->integer;
        // Checked before the address is added and before these numbers index m_Owner; 16383 is the
        // highest last slot that passes.
        if (first < 0 || last >= kClusterSlots || first > last) {
            continue;
        }
        uint16_t index = static_cast<uint16_t>(_Index(address.chars()) + 1);
        for (long long slot = first; slot <= last; slot++) {
            m_Owner[slot] = index;
        }
    }
    return true;
}

namespace {

bool StartsWith(const char* text, size_t length, const char* prefix) {
    size_t n = strlen(prefix);
    return length >= n && memcmp(text, prefix, n) == 0;
}

}  // namespace

RedisRedirect ParseRedirect(const redisReply* reply, const char* from) {
    RedisRedirect r = {RedisRedirect::None, 0, AString()};
    if (!reply || reply->type != REDIS_REPLY_ERROR || !reply->str) {
        return r;
    }
    const char* text = reply->str;
    size_t length = reply->len;
    if (StartsWith(text, length, "MOVED ") || StartsWith(text, length, "ASK ")) {
        // "MOVED 3999 127.0.0.1:6381"; the host may be left out (":6381").
        const char* p = strchr(text, ' ') + 1;
        char* end = nullptr;
        long slot = strtol(p, &end, 10);
        // A slot without digits, without a space after it or out of range gives None, as nothing
        // in r is changed before this.
        if (end == p || *end != ' ' || slot < 0 || slot >= kClusterSlots) {
            return r;
        }
        const char* address = end + 1;
        if (!*address) {
            return r;
        }
        r.kind = text[0] == 'M' ? RedisRedirect::Moved : RedisRedirect::Ask;
        r.slot = static_cast<uint16_t>(slot);
        r.address = address[0] == ':' ? AddressWithHostOf(from, address + 1) : AString(address);
    } else if (StartsWith(text, length, "TRYAGAIN")) {
        // From here on only the kind is set; slot and address keep their initial values and say
        // nothing about routing.
        r.kind = RedisRedirect::TryAgain;
    } else if (StartsWith(text, length, "CLUSTERDOWN")) {
        r.kind = RedisRedirect::Down;
    } else if (StartsWith(text, length, "ERR Function not found")) {
        r.kind = RedisRedirect::NoFunction;
    } else if (StartsWith(text, length, "COFRIN_ORDER ")) {
        r.kind = RedisRedirect::OutOfOrder;
    }
    return r;
}
