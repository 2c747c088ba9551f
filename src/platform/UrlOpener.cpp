// openUrl: double fork so the browser launcher is reparented to init and never becomes our zombie.
#include "platform/UrlOpener.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "log/Logger.h"
#include "platform/ChildProcess.h"
#include "platform/Dialogs.h"
#include "platform/InheritedDescriptors.h"

bool isOpenableUrl(const std::string& url) {
    std::string lower;
    for (size_t i = 0; i < url.size() && i < 8; ++i)
        lower += static_cast<char>(tolower(static_cast<unsigned char>(url[i])));
    size_t hostStart;
    if (lower.rfind("https://", 0) == 0)
        hostStart = 8;
    else if (lower.rfind("http://", 0) == 0)
        hostStart = 7;
    else
        return false;
    if (hostStart >= url.size() || url[hostStart] == '/' || url[hostStart] == '?' || url[hostStart] == '#')
        return false;
    // Any byte up to and including the space, or DEL, refuses the whole address; bytes above 0x7f,
    // such as UTF-8, pass.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

namespace {
// The mutex guards installedLauncher: setUrlLauncher writes it under the lock, and launchInBrowser
// copies it under the lock.
std::mutex launcherMutex;
std::function<bool(const std::string&)> installedLauncher;
}  // namespace

void setUrlLauncher(std::function<bool(const std::string& url)> launcher) {
    std::lock_guard<std::mutex> lock(launcherMutex);
    installedLauncher = std::move(launcher);
}

namespace {

// Hands a checked web address or page file to the installed launcher, else to xdg-open as one argument.
bool launchInBrowser(const std::string& url) {
    Logger& log = Logger::getInstance();
    // The launcher is copied under the lock and called after the lock is released, so a launcher
    // that calls setUrlLauncher does not deadlock.
    std::function<bool(const std::string&)> launcher;
    {
        std::lock_guard<std::mutex> lock(launcherMutex);
        launcher = installedLauncher;
    }
    // An installed launcher replaces everything below, including the display check and the
    // xdg-open lookup; its return value is the result.
    if (launcher) return launcher(url);
    if (!DesktopDialogs::hasDisplay()) {
        log.logMessage(LOG_INFO, "Not opening %s: no display (DISPLAY and WAYLAND_DISPLAY are unset)", url.c_str());
        return false;
    }
    std::string program = findExecutable("xdg-open");
    if (program.empty()) {
        log.logMessage(LOG_ERROR, "Cannot open %s: xdg-open is not on PATH", url.c_str());
        return false;
    }

    // Everything the children need is prepared here: after fork only async-signal-safe calls are made.
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
    std::vector<std::string> environment = desktopEnvironment();
    // These pointers point into `environment` and `argv` into `program` and `url`, so all of them
    // must stay alive until the child has called execve.
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // O_CLOEXEC keeps this descriptor out of the program that runs; the dup2 copies on 0, 1 and 2
    // do not carry the flag, so they survive exec.
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) {
        log.logMessage(LOG_ERROR, "Cannot open %s: /dev/null: %s", url.c_str(), strerror(errno));
        return false;
    }
    pid_t child = fork();
    if (child < 0) {
        close(devNull);
        log.logMessage(LOG_ERROR, "Cannot open %s: fork: %s", url.c_str(), strerror(errno));
        return false;
    }
    if (child == 0) {
        // The new session means signals sent to the host's process group or terminal do not reach
        // the browser.
        setsid();
        pid_t grandchild = fork();
        // The middle child exits at once, with 0 if the grandchild was started and 1 if that fork
        // failed; the grandchild is orphaned, so the host never has to reap it.
        if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
        sigset_t none;
        sigemptyset(&none);
        // A blocked signal mask and ignored dispositions survive execve, so both are reset to the
        // defaults before xdg-open starts.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl;
        memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
        // This also closes the original devNull and every other descriptor the host had open.
        closeDescriptorsFrom(3);
        execve(argv[0], argv.data(), envp.data());
        // _exit, not exit: the child must not run the host's atexit handlers or flush stdio
        // buffers copied from the host.
        _exit(127);
    }
    close(devNull);
    int status = 0;
    pid_t r;
    do {
        // Only the short-lived middle child is waited for, so this returns as soon as it has
        // forked; an execve failure in the grandchild is never seen here.
        r = waitpid(child, &status, 0);
    } while (r < 0 && errno == EINTR);
    // A host that ignores SIGCHLD has its children reaped for it (ECHILD); the launch went ahead anyway.
    bool launched = r < 0 ? errno == ECHILD : (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (!launched) {
        log.logMessage(LOG_ERROR, "Cannot open %s: the launcher did not start", url.c_str());
        return false;
    }
    log.logMessage(LOG_INFO, "Opening %s in the web browser", url.c_str());
    return true;
}

}  // namespace

bool openUrl(const std::string& url) {
    if (!isOpenableUrl(url)) {
        Logger::getInstance().logMessage(LOG_ERROR, "Refused to open '%s': only http and https addresses are opened",
                                         url.c_str());
        return false;
    }
    return launchInBrowser(url);
}

bool openLocalPage(const std::string& path) {
    struct stat info {};
    // Only absolute paths to a regular file are accepted; stat follows symbolic links, so a link
    // to a regular file passes, while directories and missing files get the same message.
    if (path.empty() || path[0] != '/' || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        Logger::getInstance().logMessage(LOG_ERROR, "Cannot open the page %s: no such file", path.c_str());
        return false;
    }
    return launchInBrowser(path);
}
