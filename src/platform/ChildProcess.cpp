// ChildProcess: posix_spawn with file actions, or fork with only async-signal-safe calls where the C library cannot
// close inherited descriptors in a spawn.
#include "platform/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/InheritedDescriptors.h"

// The process environment, used when start gets no environment and as the source of
// desktopEnvironment.
extern char** environ;

// A name with a '/' is only checked for execute permission; otherwise PATH entries are tried in
// order, an empty entry meaning the current folder, and a fixed list stands in when PATH is unset.
std::string findExecutable(const std::string& name) {
    if (name.empty()) return "";
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char* pathEnv = std::getenv("PATH");
    std::string path = pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= lets a trailing colon give a last empty entry: "/bin:" tries "/bin", then ".".
    while (start <= path.size()) {
        size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        std::string dir = path.substr(start, colon - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        struct stat st;
        // Requiring a regular file skips a folder that has its execute bit set.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = colon + 1;
    }
    return "";
}

// Copies each "NAME=value" entry of environ except those whose name exactly matches the list; an
// entry without '=' is compared whole.
std::vector<std::string> desktopEnvironment() {
    static const char* const hostOnly[] = {
        "LD_LIBRARY_PATH",
        "LD_PRELOAD",
        "QT_PLUGIN_PATH",
        "QT_QPA_PLATFORM_PLUGIN_PATH",
        "QML2_IMPORT_PATH",
        "QML_IMPORT_PATH",
        "PYTHONHOME",
        "PYTHONPATH",
        "GTK_PATH",
        "GIO_MODULE_DIR",
        "GDK_PIXBUF_MODULE_FILE",
    };
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const char* h : hostOnly) drop = drop || name == h;
        if (!drop) entries.push_back(entry);
    }
    return entries;
}

// The negative pid signals the whole group the child leads, then the child itself; wait() then
// closes the pipe and reaps it.
ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }
    wait();
}

namespace {

// What the child's standard streams become: standard input reads /dev/null, standard output goes to outFd.
struct ChildStreams {
    // The write end of the output pipe, duplicated onto descriptor 1 and, with Merge, onto 2.
    int outFd;
    ChildProcess::StderrMode stderrMode;
};

// posix_spawnp with the C library's action that closes every descriptor from 3 up.
int spawnClosingInherited(pid_t& pid, char* const argv[], char* const envp[], const ChildStreams& streams,
                          SpawnCloseFromAction closeFrom) {
    // File actions run in the child in the order added, so 0 to 2 are set up before everything
    // from 3 up is closed, the original pipe descriptor included.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, streams.outFd, 1);
    if (streams.stderrMode == ChildProcess::StderrMode::Merge)
        posix_spawn_file_actions_adddup2(&actions, streams.outFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    closeFrom(&actions, 3);
    // An empty mask, and every signal that can be reset back to its default; SIGKILL and SIGSTOP
    // cannot be set at all.
    sigset_t noSignals, allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    sigdelset(&allSignals, SIGKILL);
    sigdelset(&allSignals, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &noSignals);
    posix_spawnattr_setsigdefault(&attr, &allSignals);
    // Group 0 makes the child lead a new group numbered by its own pid, the group kill(-pid)
    // reaches.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    // Returns an error number instead of setting errno, 0 on success.
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

// The same start for C libraries without that action: fork, then only async-signal-safe calls until exec. A
// failed exec sends its errno back through a close-on-exec pipe, so the caller learns of it as from posix_spawn.
int forkClosingInherited(pid_t& pid, char* const argv[], char* const envp[], const ChildStreams& streams) {
    // posix_spawnp searches PATH the same way, with ours rather than the child's.
    std::string program = strchr(argv[0], '/') ? std::string(argv[0]) : findExecutable(argv[0]);
    if (program.empty()) return ENOENT;
    int report[2];
    // Close-on-exec: a successful exec closes the child's write end, so the parent reads end of
    // file, meaning success.
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    pid_t child = fork();
    if (child < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    if (child == 0) {
        setpgid(0, 0);
        struct sigaction defaults;
        memset(&defaults, 0, sizeof defaults);
        defaults.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &defaults, nullptr);
        sigset_t noSignals;
        sigemptyset(&noSignals);
        sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        // A host that closed its own standard streams may have handed us descriptors 0 to 2, which are about to
        // be replaced: both sources move above them first.
        int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        // F_DUPFD_CLOEXEC with 3 returns the lowest free number from 3 up; the low copy is then
        // overwritten by the dup2 calls below.
        if (devNull >= 0 && devNull < 3) devNull = fcntl(devNull, F_DUPFD_CLOEXEC, 3);
        int out = streams.outFd < 3 ? fcntl(streams.outFd, F_DUPFD_CLOEXEC, 3) : streams.outFd;
        // dup2 clears close-on-exec on 0 to 2, so those survive the exec while the copies from 3
        // up do not.
        bool ready = devNull >= 0 && out >= 0 && dup2(devNull, 0) == 0 && dup2(out, 1) == 1 &&
                     dup2(streams.stderrMode == ChildProcess::StderrMode::Merge ? out : devNull, 2) == 2;
        if (ready) {
            // Keeps report[1] open to carry errno back; it closes itself on a successful exec.
            closeDescriptorsFrom(3, report[1]);
            execve(program.c_str(), argv, envp);
        }
        // Reached when a step failed or execve returned; _exit skips the exit handlers and buffers
        // copied from the parent, and 127 is the status a shell uses for a command it cannot run.
        int error = errno;
        ssize_t written = write(report[1], &error, sizeof error);
        (void)written;
        _exit(127);
    }
    // Without closing the parent's copy of the write end, read would never see end of file.
    close(report[1]);
    int error = 0;
    ssize_t n;
    do {
        n = read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    // Anything but a full errno, end of file on success included, means the child started.
    if (n != static_cast<ssize_t>(sizeof error)) {
        pid = child;
        return 0;
    }
    // The failed child is reaped so it leaves no zombie.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    return error;
}

}  // namespace

bool ChildProcess::start(const std::vector<std::string>& argv, StderrMode stderrMode, std::string* error,
                         const std::vector<std::string>* environment) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    // One object runs at most one child at a time.
    if (pid_ > 0) return fail("a process is already running");
    if (argv.empty() || argv[0].empty()) return fail("no program given");

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The exec calls take char* const[]; the pointers are used only during this call, while argv
    // still holds the strings.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    // Without an environment envp stays empty and the child gets environ.
    if (environment) {
        for (const std::string& e : *environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }

    int fds[2];
    // Both ends are close-on-exec; the child receives the write end only through its dup onto 1
    // (and 2).
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + strerror(errno));

    // Host descriptors opened without close-on-exec must not leak into the tool; hosts block or ignore signals
    // for their own reasons, and the child starts clean.
    const ChildStreams streams{fds[1], stderrMode};
    char* const* childEnv = environment ? envp.data() : environ;
    pid_t pid = -1;
    // The spawn path when the C library offers the close-from action, otherwise fork.
    SpawnCloseFromAction closeFrom = spawnCloseFromAction();
    int rc = closeFrom ? spawnClosingInherited(pid, args.data(), childEnv, streams, closeFrom)
                       : forkClosingInherited(pid, args.data(), childEnv, streams);
    // The parent's write end must go, or readLine would never see the output end after the child
    // exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return fail("cannot start " + argv[0] + ": " + strerror(rc));
    }
    pid_ = pid;
    outFd_ = fds[0];
    outputEnded_ = false;
    pending_.clear();
    return true;
}

// A 0 maximum is taken as 1. A line up to maxLength bytes comes without its newline; longer text
// comes in maxLength pieces, and text left at end of output comes as a last line before End. With
// maxLength 4, "abcdef\n" gives "abcd", then "ef".
ChildProcess::ReadResult ChildProcess::readLine(std::string& line, int timeoutMs, size_t maxLength) {
    if (maxLength == 0) maxLength = 1;
    for (;;) {
        size_t newline = pending_.find('\n');
        if (newline != std::string::npos && newline <= maxLength) {
            line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return ReadResult::Line;
        }
        if (pending_.size() >= maxLength) {
            line = pending_.substr(0, maxLength);
            pending_.erase(0, maxLength);
            return ReadResult::Line;
        }
        if (outputEnded_ || outFd_ < 0) {
            if (pending_.empty()) return ReadResult::End;
            line.swap(pending_);
            pending_.clear();
            return ReadResult::Line;
        }
        pollfd pfd{outFd_, POLLIN, 0};
        // The timeout covers each poll, not the whole call; a signal restarts poll with the full
        // timeout.
        int ready = poll(&pfd, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return ReadResult::Timeout;
        char buffer[4096];
        ssize_t n = read(outFd_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of file or a read error ends the output; the loop then hands out what is still
        // buffered.
        if (n <= 0) {
            outputEnded_ = true;
            continue;
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

// Starts with what readLine buffered, so nothing is lost between the two, then blocks until the
// child closes its output.
std::string ChildProcess::readAll() {
    std::string out;
    out.swap(pending_);
    while (!outputEnded_ && outFd_ >= 0) {
        char buffer[4096];
        ssize_t n = read(outFd_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    outputEnded_ = true;
    return out;
}

void ChildProcess::closePipe() {
    if (outFd_ >= 0) close(outFd_);
    outFd_ = -1;
    outputEnded_ = true;
}

// A child ended by signal 15 gives 143; any other status gives -1.
int ChildProcess::decodeStatus(int rawStatus) {
    if (WIFEXITED(rawStatus)) return WEXITSTATUS(rawStatus);
    if (WIFSIGNALED(rawStatus)) return 128 + WTERMSIG(rawStatus);
    return -1;
}

// Closing first means a child still writing gets SIGPIPE, its default after start, instead of
// blocking on a full pipe while we wait.
int ChildProcess::wait() {
    closePipe();
    if (pid_ <= 0) return -1;
    int raw = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &raw, 0);
    } while (r < 0 && errno == EINTR);
    // The pid is forgotten so the destructor and a second wait do nothing more.
    pid_ = -1;
    return r < 0 ? -1 : decodeStatus(raw);
}

// waitpid with WNOHANG gives 0 while the child runs; an error also ends tracking, with status -1.
// The pipe stays open, so readAll still works afterwards.
bool ChildProcess::tryWait(int& status) {
    if (pid_ <= 0) return false;
    int raw = 0;
    pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == 0) return false;
    pid_ = -1;
    status = r < 0 ? -1 : decodeStatus(raw);
    return true;
}

void ChildProcess::kill(int signal) {
    if (pid_ <= 0) return;
    // Falls back to the child alone when the group cannot be signalled.
    if (::kill(-pid_, signal) != 0) ::kill(pid_, signal);
}
