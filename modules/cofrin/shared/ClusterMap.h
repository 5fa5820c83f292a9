#ifndef COFRIN_SHARED_CLUSTERMAP_H
#define COFRIN_SHARED_CLUSTERMAP_H

#include <stddef.h>
#include <stdint.h>

#include "AString.h"
#include "Vector.h"

struct redisReply;

// Redis Cluster's routing: which node serves each of the 16384 hash slots,
// as CLUSTER SLOTS told it and MOVED replies corrected it since, and the
// redirections a node answers with instead of running a command.
//
// A key's slot is the CRC16 (XMODEM) of its hash tag modulo 16384; the tag
// is what lies between the key's first '{' and the first '}' after it, when
// that is not empty, and otherwise the whole key. Every key of one shared
// vault carries the same tag, so a vault is one slot and its multi-key
// function calls never cross slots.

const uint16_t kClusterSlots = 16384;

uint16_t KeySlot(const char* key, size_t length);

class ClusterMap {
public:
    ClusterMap();
    ~ClusterMap() { Clear(); }
    ClusterMap(const ClusterMap&) = delete;
    ClusterMap& operator=(const ClusterMap&) = delete;

    // Takes a CLUSTER SLOTS reply from the node at `from` (whose host
    // stands in for a node listed without one); false when it is none.
    bool Take(const redisReply* reply, const char* from);
    // A MOVED reply: `slot` is served by `address` now.
    void Set(uint16_t slot, const char* address);
    // The address ("ip:port") serving `slot`; empty when none is known.
    const char* Owner(uint16_t slot) const;
    void Clear();

private:
    uint16_t _Index(const char* address);

    Vector<AString*> nodes_;
    // Per slot: 1 + an index into nodes_; 0 for a slot no node serves.
    uint16_t m_Owner[kClusterSlots];
};

// What a Cluster node answered instead of running a command.
struct RedisRedirect {
    enum Kind {
        None,
        Moved,       // the slot is served elsewhere now: update the map
        Ask,         // the slot is moving: this once, ASKING at the node named
        TryAgain,    // the slot is moving and the keys are split: shortly again
        Down,        // the cluster cannot serve the slot now
        NoFunction,  // the node lacks the function library: load it, again
        OutOfOrder,  // a batch before this one did not run: again, in order
    };
    Kind kind;
    uint16_t slot;
    AString address;
};

// Reads an error reply; `from` is the address of the node that sent it,
// whose host stands in for a redirection that names a port only.
RedisRedirect ParseRedirect(const redisReply* reply, const char* from);

// True for an IP address with a port, or a unix socket path: what connects
// without a name lookup, which would wait on the game thread.
bool ConnectsWithoutLookup(const char* address);

// "ip:port" from the host of `from` and `port`, for a node listed without
// a host.
AString AddressWithHostOf(const char* from, const char* port);

#endif
