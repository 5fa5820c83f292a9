#ifndef COFRIN_CONTAINERS_BYTEMOVABLE_H
#define COFRIN_CONTAINERS_BYTEMOVABLE_H

#include <type_traits>

// IsByteMovable<T>::value: an object of T may change address by a copy of its
// bytes (memcpy, realloc), with neither a constructor nor a destructor run,
// and is then the same object at its new address. True of every trivially
// copyable type. A type that owns memory through pointers and holds no
// pointer into itself says so with a member
//     static constexpr bool kByteMovable = true;
// (a composite one as the conjunction of its members' IsByteMovable).
//
// Header-only compile-time traits: nothing of the C++ run-time library.
template <typename T, typename = void>
struct IsByteMovable : std::is_trivially_copyable<T> {};

template <typename T>
struct IsByteMovable<T, std::void_t<decltype(T::kByteMovable)>>
    : std::integral_constant<bool, T::kByteMovable> {};

#endif
