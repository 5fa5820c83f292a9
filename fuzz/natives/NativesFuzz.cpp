// A sequence of native calls decoded from the input, made through a fake
// host: vault names, ids (real, closed, made up), keys (empty, 255 and 256
// bytes, bytes above 0x7f), values (up to past 65535 bytes), maximum lengths
// (negative, zero, huge) and argument counts (too few) all come from the
// bytes. Beside never failing, every result must be what a model of the
// vaults says, and what a vault held must still be there after the host's
// unload saved it and a later open loaded it.

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <dirent.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "FuzzSupport.h"

namespace {

using fuzz::FakeHost;

struct Value {
    std::string text;
    int32_t stamp;
    bool now;  // stamped with the clock at the call
};
typedef std::map<std::string, Value> Vault;

const int32_t kStamps[] = {-1, 0, 500, -5, 1000000000};
const int32_t kBounds[][2] = {{0, 0}, {0, 1000}, {1000, 0}, {100, 600}, {-10, 0}, {0, 2000000000}};
const cell kMaxLengths[] = {0, 1, 2, 5, 100, 65535, 65536, 70000, -1, -100};

struct Run {
    FakeHost& host;
    fuzz::Bytes in;
    std::map<std::string, Vault> vaults;  // by name; survives the unload
    std::map<cell, std::string> open;     // id -> name
    int32_t since;                        // the clock before the first call
};

// The key a script passes, and the key the vault stores (the first 255
// bytes, up to a NUL).
std::string KeyArg(Run& r) {
    static const std::string fixed[] = {"k",
                                        "",
                                        "caf\xc3\xa9",
                                        std::string(255, 'K'),
                                        std::string(256, 'K'),
                                        std::string(300, 'Q')};
    uint8_t pick = r.in.U8();
    return pick < 192 ? fixed[pick % 6] : r.in.Take(pick % 40);
}

std::string Stored(const std::string& s, size_t limit) {
    std::string t = s.substr(0, strnlen(s.c_str(), s.size()));
    return t.substr(0, limit);
}

std::string ValueArg(Run& r) {
    uint8_t pick = r.in.U8();
    size_t length = pick < 160   ? pick % 41
                    : pick < 250 ? r.in.U16()
                                 : 65535 + pick % 3;  // at and past the limit
    if (pick & 1) {
        return r.in.Take(length);  // raw bytes, cut at a NUL
    }
    std::string v(length, 'a');
    for (size_t i = 0; i < length; i++) {
        v[i] = static_cast<char>('a' + (pick + i * 7) % 26);
    }
    return v;
}

// An id: mostly one that is (or was) open, sometimes any number at all.
cell IdArg(Run& r) {
    uint8_t pick = r.in.U8();
    if (pick < 200 && !r.open.empty()) {
        auto it = r.open.begin();
        std::advance(it, pick % r.open.size());
        return it->first;
    }
    return pick < 230 ? static_cast<cell>(pick % 8) : r.in.I32();
}

Vault* VaultOf(Run& r, cell id) {
    auto it = r.open.find(id);
    return it == r.open.end() ? nullptr : &r.vaults[it->second];
}

// A native on an id the model does not know must report it and return 0.
void ExpectInvalid(Run& r, cell id, long errorsBefore, cell result, const char* native) {
    if (result != 0 || r.host.errors != errorsBefore + 1) {
        fuzz::Fail(native, "id " + std::to_string(id) + " is not open, yet the result was " +
                               std::to_string(result));
    }
}

bool StampMatches(const Value& v, cell stamp, const Run& r) {
    int32_t now = static_cast<int32_t>(time(nullptr));
    return v.now ? stamp >= r.since - 1 && stamp <= now + 1 : stamp == v.stamp;
}

void Open(Run& r, const std::string& name, bool mustOpen) {
    r.host.PutString(FakeHost::kName, name);
    cell id = r.host.Call("cofrin_open", {r.host.Address(FakeHost::kName)});
    if (id < 0) {
        if (mustOpen) {
            fuzz::Fail("cofrin_open", "\"" + name + "\" did not open");
        }
        return;
    }
    std::string stored = Stored(name, name.size());
    auto it = r.open.find(id);
    if (it != r.open.end() && it->second != stored) {
        fuzz::Fail("cofrin_open", "id " + std::to_string(id) + " is open for another name");
    }
    for (const auto& o : r.open) {
        if (o.second == stored && o.first != id) {
            fuzz::Fail("cofrin_open", "a second id for one vault");
        }
    }
    r.open[id] = stored;
}

void SetOrPSet(Run& r, bool permanent) {
    cell id = IdArg(r);
    std::string key = KeyArg(r), value = ValueArg(r);
    r.host.PutString(FakeHost::kKey, key);
    r.host.PutString(FakeHost::kValue, value);
    long errors = r.host.errors;
    const char* native = permanent ? "cofrin_pset" : "cofrin_set";
    cell result =
        r.host.Call(native, {id, r.host.Address(FakeHost::kKey), r.host.Address(FakeHost::kValue)});
    Vault* v = VaultOf(r, id);
    if (!v) {
        ExpectInvalid(r, id, errors, result, native);
        return;
    }
    if (result != 1) {
        fuzz::Fail(native, "result " + std::to_string(result));
    }
    (*v)[Stored(key, 255)] = Value{Stored(value, 65535), 0, !permanent};
}

void Remove(Run& r) {
    cell id = IdArg(r);
    std::string key = KeyArg(r);
    r.host.PutString(FakeHost::kKey, key);
    long errors = r.host.errors;
    cell result = r.host.Call("cofrin_remove", {id, r.host.Address(FakeHost::kKey)});
    Vault* v = VaultOf(r, id);
    if (!v) {
        ExpectInvalid(r, id, errors, result, "cofrin_remove");
        return;
    }
    v->erase(Stored(key, 255));
}

void Touch(Run& r) {
    cell id = IdArg(r);
    std::string key = KeyArg(r);
    int32_t stamp = kStamps[r.in.U8() % 5];
    r.host.PutString(FakeHost::kKey, key);
    long errors = r.host.errors;
    cell result = r.host.Call("cofrin_touch", {id, r.host.Address(FakeHost::kKey), stamp});
    Vault* v = VaultOf(r, id);
    if (!v) {
        ExpectInvalid(r, id, errors, result, "cofrin_touch");
        return;
    }
    Value& e = (*v)[Stored(key, 255)];
    e.stamp = stamp;
    e.now = stamp == -1;
}

void Prune(Run& r) {
    cell id = IdArg(r);
    const int32_t* b = kBounds[r.in.U8() % 6];
    long errors = r.host.errors;
    cell result = r.host.Call("cofrin_prune", {id, b[0], b[1]});
    Vault* v = VaultOf(r, id);
    if (!v) {
        ExpectInvalid(r, id, errors, result, "cofrin_prune");
        return;
    }
    int32_t now = static_cast<int32_t>(time(nullptr));
    cell removed = 0;
    for (auto it = v->begin(); it != v->end();) {
        int32_t s = it->second.now ? now : it->second.stamp;
        if (s != 0 && (b[0] == 0 || s > b[0]) && (b[1] == 0 || s < b[1])) {
            it = v->erase(it);
            removed++;
        } else {
            ++it;
        }
    }
    if (result != removed) {
        fuzz::Fail("cofrin_prune",
                   std::to_string(result) + " removed, not " + std::to_string(removed));
    }
}

void Lookup(Run& r) {
    cell id = IdArg(r);
    std::string key = KeyArg(r);
    uint8_t pick = r.in.U8();
    cell maxlength = pick < 200 ? kMaxLengths[pick % 10] : r.in.I32();
    r.host.PutString(FakeHost::kKey, key);
    r.host.PutString(FakeHost::kOut, "untouched");
    r.host.At(FakeHost::kRef) = -777;
    long errors = r.host.errors;
    cell result = r.host.Call("cofrin_lookup",
                              {id, r.host.Address(FakeHost::kKey), r.host.Address(FakeHost::kOut),
                               maxlength, r.host.Address(FakeHost::kRef)});
    Vault* v = VaultOf(r, id);
    if (!v) {
        ExpectInvalid(r, id, errors, result, "cofrin_lookup");
        return;
    }
    auto it = v->find(Stored(key, 255));
    if (it == v->end()) {
        if (result != 0 || r.host.GetString(FakeHost::kOut) != "untouched" ||
            r.host.At(FakeHost::kRef) != -777) {
            fuzz::Fail("cofrin_lookup", "an absent key found, or its arrays written");
        }
        return;
    }
    // At most maxlength - 1 characters come back.
    size_t room = maxlength <= 0 ? 0 : static_cast<size_t>(maxlength);
    std::string expected = it->second.text.substr(0, room ? room - 1 : 0);
    if (result != 1 || r.host.GetString(FakeHost::kOut) != expected ||
        !StampMatches(it->second, r.host.At(FakeHost::kRef), r)) {
        fuzz::Fail("cofrin_lookup", "key of " + std::to_string(key.size()) + " bytes, max " +
                                        std::to_string(maxlength) + ": wrong value or stamp");
    }
}

void Get(Run& r) {
    cell id = IdArg(r);
    std::string key = KeyArg(r);
    int argc = r.in.U8() % 6;  // 2, 3 and 4 are the three forms
    uint8_t pick = r.in.U8();
    cell maxlen = pick < 200 ? kMaxLengths[pick % 10] : r.in.I32();
    r.host.PutString(FakeHost::kKey, key);
    r.host.PutString(FakeHost::kOut, "");
    r.host.At(FakeHost::kRef) = argc == 4 ? maxlen : 0;
    cell refArg = argc == 3 ? r.host.Address(FakeHost::kRef) : r.host.Address(FakeHost::kOut);
    long errors = r.host.errors;
    cell result = r.host.Call(
        "cofrin_get",
        {id, r.host.Address(FakeHost::kKey), refArg, r.host.Address(FakeHost::kRef), 0}, argc);
    Vault* v = argc >= 1 ? VaultOf(r, id) : nullptr;
    if (argc < 2) {
        if (result != 0) {
            fuzz::Fail("cofrin_get", "a result with too few arguments");
        }
        return;
    }
    if (!v) {
        ExpectInvalid(r, id, errors, result, "cofrin_get");
        return;
    }
    auto it = v->find(Stored(key, 255));
    std::string value = it == v->end() ? "" : it->second.text;
    if (argc == 2) {
        cell expected = static_cast<cell>(strtol(value.c_str(), nullptr, 10));
        if (result != expected) {
            fuzz::Fail("cofrin_get", "integer form: " + std::to_string(result));
        }
    } else if (argc == 3) {
        float f = static_cast<float>(strtod(value.c_str(), nullptr));
        cell bits;
        memcpy(&bits, &f, sizeof bits);
        if (result != 1 || (r.host.At(FakeHost::kRef) != bits && !isnan(f))) {
            fuzz::Fail("cofrin_get", "float form");
        }
    } else if (argc == 4) {
        size_t room = maxlen <= 0 ? 0 : static_cast<size_t>(maxlen);
        std::string expected = value.substr(0, room);
        if (result != static_cast<cell>(expected.size()) ||
            r.host.GetString(FakeHost::kOut) != expected) {
            fuzz::Fail("cofrin_get", "string form, max " + std::to_string(maxlen));
        }
    } else if (result != 0) {
        fuzz::Fail("cofrin_get", "a result with five arguments");
    }
}

void Close(Run& r) {
    cell id = IdArg(r);
    long errors = r.host.errors;
    cell result = r.host.Call("cofrin_close", {id});
    if (!VaultOf(r, id)) {
        ExpectInvalid(r, id, errors, result, "cofrin_close");
        return;
    }
    if (result != 1) {
        fuzz::Fail("cofrin_close", "result " + std::to_string(result));
    }
    r.open.erase(id);
}

// Any native with fewer arguments than it takes: no result to check, only
// that nothing breaks.
void TooFewArguments(Run& r) {
    static const struct {
        const char* name;
        int arguments;
    } natives[] = {{"cofrin_open", 1},  {"cofrin_get", 2},    {"cofrin_lookup", 5},
                   {"cofrin_set", 3},   {"cofrin_pset", 3},   {"cofrin_close", 1},
                   {"cofrin_prune", 3}, {"cofrin_remove", 2}, {"cofrin_touch", 3}};
    const auto& n = natives[r.in.U8() % 9];
    const char* native = n.name;
    int count = r.in.U8() % n.arguments;
    r.host.PutString(FakeHost::kKey, "k");
    std::vector<cell> args = {IdArg(r), r.host.Address(FakeHost::kKey), 0, 0, 0};
    cell result = r.host.Call(native, args, count);
    if (strcmp(native, "cofrin_open") == 0 ? result != -1 : result != 0) {
        fuzz::Fail(native, "a result with " + std::to_string(count) + " arguments");
    }
}

// Everything under the vault directory, the directories that names with a
// slash made included, so that no run sees an earlier run's vault.
void RemoveVaultFiles(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                std::string path = dir + "/" + e->d_name;
                if (e->d_type == DT_DIR) {
                    RemoveVaultFiles(path);
                    rmdir(path.c_str());
                } else {
                    unlink(path.c_str());
                }
            }
        }
        closedir(d);
    }
}

}  // namespace

// The module frame linked in here brings the module's own operator new and
// delete (calloc and free) for the whole process, and libFuzzer allocates
// with the library's nothrow new: pairs AddressSanitizer would call
// mismatched, though both ends are calloc and free.
extern "C" const char* __asan_default_options() {
    return "alloc_dealloc_mismatch=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FakeHost& host = FakeHost::Attach(fuzz::ScratchDir());
    Run r{host, fuzz::Bytes(data, size), {}, {}, static_cast<int32_t>(time(nullptr))};
    static const char* const names[] = {"a", "b", "c"};
    for (int steps = 0; !r.in.empty() && steps < 200; steps++) {
        switch (r.in.U8() % 12) {
            case 0:
                Open(r, names[r.in.U8() % 3], true);
                break;
            case 1:
                Open(r, "z" + r.in.Take(r.in.U8() % 2 ? 300 : r.in.U8() % 40), false);
                break;
            case 2:
                Close(r);
                break;
            case 3:
                SetOrPSet(r, false);
                break;
            case 4:
                SetOrPSet(r, true);
                break;
            case 5:
                Remove(r);
                break;
            case 6:
                Touch(r);
                break;
            case 7:
                Prune(r);
                break;
            case 8:
                Get(r);
                break;
            case 9:
                Lookup(r);
                break;
            case 10:
                // The host unloads its plug-ins: every vault is saved and every
                // id is gone; the entries wait in the files.
                ZARVO_PluginsUnloaded();
                r.open.clear();
                break;
            case 11:
                TooFewArguments(r);
                break;
        }
    }
    ZARVO_PluginsUnloaded();
    FakeHost::Detach();
    RemoveVaultFiles(host.dataDir + "/vault");
    return 0;
}
