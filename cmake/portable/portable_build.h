// Included first into every C++ file of the portable build (cmake/Portable.cmake): what lets bullseye's GCC 10 and
// glibc 2.31 build binaries that load on glibc 2.28, with glibc_versions.c.
#pragma once

#if defined(__cplusplus)
// libstdc++ waits on steady-clock deadlines through pthread_cond_clockwait and its kin when the glibc it was built
// on has them (2.30); without these it converts the deadline to the system clock, as on older systems.
#include <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK

// GCC 12 brought __builtin_shufflevector, which the CPU kernels' lane code uses; GCC 10 has the same permutation,
// for inputs and result of one vector type, as __builtin_shuffle with the indices as a vector.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 12
#include <cstddef>
template <std::size_t VectorBytes, std::size_t LaneBytes>
struct PortableShuffleIndices;
template <std::size_t VectorBytes>
struct PortableShuffleIndices<VectorBytes, 4> {
    typedef int type __attribute__((vector_size(VectorBytes)));
};
template <std::size_t VectorBytes>
struct PortableShuffleIndices<VectorBytes, 8> {
    typedef long long type __attribute__((vector_size(VectorBytes)));
};
#define __builtin_shufflevector(a, b, ...)                                                                            \
    __builtin_shuffle((a), (b), typename PortableShuffleIndices<sizeof(a), sizeof((a)[0])>::type{__VA_ARGS__})
#endif
#endif
