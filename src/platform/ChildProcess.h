// A child process started from an argument vector (never a shell), with its output read line by line.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <string>
#include <vector>

// Full path of an executable found in PATH (or the name itself when it holds a '/'); empty when none.
std::string findExecutable(const std::string& name);

// The process environment without the library and plug-in paths hosts set for their own bundled
// toolkits (LD_LIBRARY_PATH, LD_PRELOAD, QT_PLUGIN_PATH, PYTHONPATH, ...), which break desktop
// programs such as zenity, kdialog and xdg-open when they inherit them. As "NAME=value" entries.
std::vector<std::string> desktopEnvironment();

class ChildProcess {
public:
    enum class StderrMode { Merge, Discard };
    enum class ReadResult { Line, Timeout, End };

    ChildProcess() = default;
    // A child still running is killed with its process group and reaped: no zombies, no orphans left.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is searched in PATH. Standard input reads /dev/null; standard output comes to us.
    // The child leads its own process group so kill() reaches its helpers too.
    // environment: "NAME=value" entries for the child; null passes ours on unchanged.
    bool start(const std::vector<std::string>& argv, StderrMode stderrMode = StderrMode::Merge,
               std::string* error = nullptr, const std::vector<std::string>* environment = nullptr);

    // The next output line without its newline; a line longer than maxLength arrives in pieces.
    // timeoutMs < 0 waits for ever.
    ReadResult readLine(std::string& line, int timeoutMs = -1, size_t maxLength = 511);
    // Everything the child still writes, until it closes its output.
    std::string readAll();

    // Closes our end of the output pipe, then waits: exit status 0-255, 128 + signal, -1 when never started.
    int wait();
    // Non-blocking: true with the status once the child has ended.
    bool tryWait(int& status);
    // Signals the child's process group.
    void kill(int signal = SIGTERM);

    bool isRunning() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    void closePipe();
    static int decodeStatus(int rawStatus);

    pid_t pid_ = -1;
    int outFd_ = -1;
    bool outputEnded_ = false;
    std::string pending_;
};
