#ifndef COFRIN_CHANGEOBSERVER_H
#define COFRIN_CHANGEOBSERVER_H

#include <stddef.h>
#include <time.h>

// What a vault tells about each change it makes, before the change is
// journaled, so that the change can travel further (a shared vault's
// outbox). Keys and values are the bounded bytes the vault stores. A prune
// and a clear tell each key they remove.
class ChangeObserver {
public:
    virtual void OnSet(const char* key, size_t keyLength, const char* value, size_t valueLength,
                       time_t stamp) = 0;
    virtual void OnTouch(const char* key, size_t keyLength, time_t stamp) = 0;
    virtual void OnRemove(const char* key, size_t keyLength) = 0;
    // An Add of `delta` that left `sum` (its text) as the value.
    virtual void OnAdd(const char* key, size_t keyLength, long delta, const char* sum,
                       size_t sumLength, time_t stamp) = 0;
    virtual void OnPruneRemove(const char* key, size_t keyLength, time_t start, time_t end) = 0;
    // The journal is about to write records out to its file: whatever the
    // observer keeps of the changes it was told of must reach a file of its
    // own now, so that no change the journal holds after a crash is missing
    // there.
    virtual void BeforeJournalWriteOut() {}

protected:
    ~ChangeObserver() {}
};

#endif
