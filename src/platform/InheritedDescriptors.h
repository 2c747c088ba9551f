// Closing the descriptors a child process would inherit from the host, on every C library and kernel we load on.
#pragma once

#include <spawn.h>

// How a child drops the host's descriptors. Best takes the newest way the running system offers; the others are
// what older systems leave, and tests force them so that every way runs on a new system too.
enum class DescriptorClosing {
    Best,          // close_range (Linux 5.9), else the next
    ListedInProc,  // each descriptor /proc/self/fd lists, else the next
    EveryNumber,   // every number below the descriptor limit
};

// Closes every descriptor from `lowest` up except `keep` (-1: none). Async-signal-safe, for a child between fork
// and exec; takes the forced way (see forceDescriptorClosing) and falls back from there.
void closeDescriptorsFrom(int lowest, int keep = -1);

// posix_spawn_file_actions_addclosefrom_np when the C library has it (glibc 2.34), looked up at run time so that
// one build loads on older systems too. Null when it has not, or when a fallback is forced: children must then be
// started by fork and closeDescriptorsFrom.
using SpawnCloseFromAction = int (*)(posix_spawn_file_actions_t*, int);
SpawnCloseFromAction spawnCloseFromAction();

// For tests: behave as a system that offers only `way` and what comes after it. Best restores the normal choice.
void forceDescriptorClosing(DescriptorClosing way);
