// closeDescriptorsFrom and the spawn action: the kernel's close_range, /proc/self/fd or every number, in that order.
#include "platform/InheritedDescriptors.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

std::atomic<DescriptorClosing> forcedWay{DescriptorClosing::Best};

// Called through syscall(): C libraries before glibc 2.34 have no wrapper, and the number is the same on every
// architecture.
#ifdef __NR_close_range
constexpr long closeRangeCall = __NR_close_range;
#else
constexpr long closeRangeCall = 436;
#endif

// Fails with ENOSYS before Linux 5.9.
bool closeRange(unsigned first, unsigned last) { return first > last || syscall(closeRangeCall, first, last, 0u) == 0; }

bool closeByRange(int lowest, int keep) {
    if (keep < lowest) return closeRange(static_cast<unsigned>(lowest), ~0u);
    return closeRange(static_cast<unsigned>(lowest), static_cast<unsigned>(keep) - 1) &&
           closeRange(static_cast<unsigned>(keep) + 1, ~0u);
}

// The kernel's record layout of getdents64, which glibc before 2.30 does not wrap.
struct DirectoryEntry {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

int descriptorNumber(const char* name) {
    if (*name == '\0') return -1;
    int number = 0;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9' || number > 100000000) return -1;
        number = number * 10 + (*name - '0');
    }
    return number;
}

// Reads the listing again after closing, until a pass finds nothing left to close: the listing is of a table that
// changes under it. False when the listing cannot be read to its end, or still lists descriptors after a few passes.
bool closeListed(int lowest, int keep) {
    int folder = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    alignas(8) char buffer[2048];
    bool complete = true, closedAny = true;
    for (int pass = 0; pass < 4 && closedAny && complete; ++pass) {
        closedAny = false;
        long bytes = lseek(folder, 0, SEEK_SET) == 0 ? 1 : -1;
        while (bytes > 0 && (bytes = syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0) {
            for (long at = 0; at < bytes;) {
                const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer + at);
                at += entry->length;
                int fd = descriptorNumber(entry->name);
                if (fd < lowest || fd == keep || fd == folder) continue;
                close(fd);
                closedAny = true;
            }
        }
        complete = bytes == 0;
    }
    close(folder);
    return complete && !closedAny;
}

// Numbers at or above the soft limit cannot be open unless the limit was lowered after they were; past 2^20 (the
// kernel's default ceiling for any limit) the loop would take seconds.
void closeEveryNumber(int lowest, int keep) {
    rlimit limit{};
    rlim_t end = 1u << 20;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < end)
        end = limit.rlim_cur;
    for (rlim_t fd = static_cast<rlim_t>(lowest); fd < end; ++fd)
        if (static_cast<int>(fd) != keep) close(static_cast<int>(fd));
}

}  // namespace

void closeDescriptorsFrom(int lowest, int keep) {
    if (lowest < 0) lowest = 0;
    const DescriptorClosing way = forcedWay.load(std::memory_order_relaxed);
    if (way == DescriptorClosing::Best && closeByRange(lowest, keep)) return;
    if (way != DescriptorClosing::EveryNumber && closeListed(lowest, keep)) return;
    closeEveryNumber(lowest, keep);
}

SpawnCloseFromAction spawnCloseFromAction() {
    if (forcedWay.load(std::memory_order_relaxed) != DescriptorClosing::Best) return nullptr;
    static const SpawnCloseFromAction action =
        reinterpret_cast<SpawnCloseFromAction>(dlsym(RTLD_DEFAULT, "posix_spawn_file_actions_addclosefrom_np"));
    return action;
}

void forceDescriptorClosing(DescriptorClosing way) { forcedWay.store(way, std::memory_order_relaxed); }
