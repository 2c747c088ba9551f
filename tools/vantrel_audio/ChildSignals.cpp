// The stop-signal handler: async-signal-safe calls only (kill, signal, raise).
#include "tools/vantrel_audio/ChildSignals.h"

#include <signal.h>

#include <atomic>
#include <initializer_list>

namespace {

// Pid of the child registered by StoppableChild, or 0 when none is registered; the signal handler
// reads it, which is why it must be lock-free.
std::atomic<pid_t> runningChild{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads it");

void stopChildThenSelf(int signal) {
    const pid_t child = runningChild.load();
    if (child > 0) {
        // The negative pid reaches the child's whole process group, and the next call reaches the
        // child itself even if it leads no group.
        kill(-child, SIGTERM);
        kill(child, SIGTERM);
    }
    ::signal(signal, SIG_DFL);
    // With the default action restored, raising the signal again ends the tool by that same
    // signal.
    raise(signal);
}

}  // namespace

void forwardStopSignalsToChildren() {
    struct sigaction action {};
    action.sa_handler = stopChildThenSelf;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
}

StoppableChild::StoppableChild(pid_t pid) { runningChild.store(pid); }

StoppableChild::~StoppableChild() { runningChild.store(0); }
