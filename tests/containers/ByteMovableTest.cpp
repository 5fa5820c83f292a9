// Which payloads the table may move by realloc: checked when this file
// compiles, since the table refuses the others at compile time.
#include "ByteMovable.h"
#include "VaultMap.h"

namespace {

struct Plain {
    int a;
    char b[3];
};

// Owns memory but declares nothing: taken as not byte-movable.
struct Owning {
    ~Owning() { delete p; }
    int* p = nullptr;
};

struct Declared {
    static constexpr bool kByteMovable = true;
    ~Declared() {}
};

static_assert(IsByteMovable<Plain>::value && IsByteMovable<int*>::value, "trivially copyable");
static_assert(!IsByteMovable<Owning>::value, "undeclared owners are refused");
static_assert(IsByteMovable<Declared>::value, "a declaration is taken");
static_assert(IsByteMovable<AString>::value && IsByteMovable<ArrayInfo>::value, "vault strings");
static_assert(IsByteMovable<VaultMap::Entry>::value &&
                  IsByteMovable<StringHashMap<char>::Entry>::value,
              "the module's two maps");

}  // namespace
