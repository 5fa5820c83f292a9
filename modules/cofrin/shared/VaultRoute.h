#ifndef COFRIN_SHARED_VAULTROUTE_H
#define COFRIN_SHARED_VAULTROUTE_H

#include <stdint.h>

#include "AString.h"

struct RedisNode;

// Where one shared vault's commands go (Replication keeps it). All of a
// vault's unanswered commands are on one node at a time: a vault moves to
// another node only once they are answered, so that no later batch of its
// changes can be applied before an earlier one (Redis would skip the earlier
// one then, by its sequence numbers, as sent before). On one node the batches
// pipelined behind one that comes back unrun still arrive; each names the
// change it follows, and Redis refuses it while that one is missing.
struct VaultRoute {
    uint16_t slot = 0;
    // The node its commands go to; null before the first, and after that
    // node was lost.
    RedisNode* node = nullptr;
    // The node that served its slot when it last sent without ASKING, kept
    // when that node is lost: another node serving the slot may be a
    // replica that took over, lacking changes, so the vault greets it.
    RedisNode* owner = nullptr;
    // A command came back unrun (a redirection): nothing more is sent until
    // the others are answered; then everything unacknowledged goes again.
    bool halted = false;
    // The node the next step's commands go to with ASKING, once.
    AString ask;
    // Nothing is sent before this (TRYAGAIN, CLUSTERDOWN).
    uint64_t retryAt = 0;

    // Its node is gone: nothing of it awaits an answer any more.
    void Unbind() {
        node = nullptr;
        halted = false;
        ask = AString();
        retryAt = 0;
    }
    // Every node is gone.
    void Reset() {
        Unbind();
        owner = nullptr;
    }
};

#endif
