// Locating the audio-analysis tool under the user's configuration folder, and running it on a worker thread.
#include "audio/AudioToolManager.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "log/Logger.h"
#include "platform/ChildProcess.h"

namespace {

Logger& logger() { return Logger::getInstance(); }

// Jobs running in this process, for a host that waits for them before its next render.
std::mutex jobsMutex;
// Counts the jobs of every manager in the process. It is read and changed only under jobsMutex,
// and jobsEnded is signalled after each decrement so waitUntilAllIdle can wake.
std::condition_variable jobsEnded;
int jobsRunning = 0;

// The tool's output is logged only when it fails; its tail is what explains the failure.
constexpr std::size_t kKeptOutput = 16 * 1024;
// Read timeout for one output line and the unit of the polling below: once the output has ended,
// the exit is polled every kPollMs / 5 = 10 ms.
constexpr int kPollMs = 50;
constexpr auto kTerminateGrace = std::chrono::seconds(1);

// Accepts only lines that start with "PROGRESS:" and whose two numbers both parse. "PROGRESS:3/10"
// gives 3 and 10, while "PROGRESS:x" returns false and is kept as ordinary output.
bool parseProgress(const std::string& line, int& current, int& total) {
    if (line.rfind("PROGRESS:", 0) != 0) return false;
    return std::sscanf(line.c_str(), "PROGRESS:%d/%d", &current, &total) == 2;
}

// Asks the tool to stop (it passes the request on to its own children), then kills what lingers.
void stopChild(ChildProcess& child) {
    // Polls every 10 ms for up to kTerminateGrace. The SIGKILL path ends in a blocking wait, so
    // the child is reaped either way.
    child.kill(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kTerminateGrace;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (child.tryWait(status)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    child.kill(SIGKILL);
    child.wait();
}

}  // namespace

// Returns empty when HOME is unset or empty, when the path is missing or is not a regular file, or
// when it cannot be opened for reading. Execute permission is not checked here.
std::string AudioToolManager::getToolPath() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return std::string();
    }
    const std::string path = std::string(home) + "/.config/ruzadivizi/tools/vantrel_audio";
    // A folder of that name opens on Linux but is no tool.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::string();
    }
    std::ifstream probe(path, std::ios::binary);
    return probe.is_open() ? path : std::string();
}

bool AudioToolManager::isInstalled() { return !getToolPath().empty(); }

// The sound path stays one argument even when it contains spaces. The extras are split at each
// single space and empty pieces are dropped, so "-a  -b" gives "-a" and "-b"; quotes are not
// honoured.
std::vector<std::string> AudioToolManager::commandLine(const std::string& toolPath, const std::string& soundPath,
                                                       const std::string& extraArguments) {
    std::vector<std::string> command = {toolPath, "--input", soundPath};
    std::istringstream words(extraArguments);
    for (std::string word; std::getline(words, word, ' ');)
        if (!word.empty()) command.push_back(word);
    return command;
}

bool AudioToolManager::waitUntilAllIdle(double seconds) {
    std::unique_lock<std::mutex> lock(jobsMutex);
    // The predicate is rechecked on every wake, and its value is returned when the time runs out,
    // so true means the count really reached zero.
    return jobsEnded.wait_for(lock, std::chrono::duration<double>(seconds), [] { return jobsRunning == 0; });
}

// Cancelling joins the worker, whose lambda captures this, before the members are destroyed.
AudioToolManager::~AudioToolManager() { cancel(); }

void AudioToolManager::launchAsync(const std::string& soundPath, const std::string& extraArguments,
                                   const std::string& expectedOutputPath, ProgressCallback progress,
                                   CompletionCallback completion) {
    // Stops and joins any previous job first. This keeps at most one tool per manager and resets
    // the cancel flag before the new job starts.
    cancel();
    const std::string tool = getToolPath();
    if (tool.empty()) {
        logger().logMessage(LOG_ERROR, "AudioToolManager: vantrel_audio not installed");
        if (completion) completion(false);
        return;
    }
    const std::vector<std::string> command = commandLine(tool, soundPath, extraArguments);
    std::string shown;
    for (const std::string& word : command) shown += (shown.empty() ? "" : " ") + word;
    logger().logMessage(LOG_INFO, "AudioToolManager: launching: %s", shown.c_str());
    logger().logMessage(LOG_DEBUG, "AudioToolManager: expecting '%s'", expectedOutputPath.c_str());

    // Held while the thread object is replaced. Assigning to a std::thread that is still joinable
    // calls std::terminate, hence the join.
    std::lock_guard<std::mutex> lock(workerMutex_);
    if (worker_.joinable()) worker_.join();
    // Set before the thread exists, so a cancel arriving straight after launch sees a running job
    // and sets the request flag.
    running_ = true;
    {
        std::lock_guard<std::mutex> jobs(jobsMutex);
        // Counted before the thread starts, so waitUntilAllIdle can never see zero between the
        // launch and the worker's first step.
        ++jobsRunning;
    }
    // The command is copied and the callbacks moved into the lambda, so the worker no longer
    // depends on the caller's arguments once this returns.
    worker_ = std::thread([this, command, progress = std::move(progress), completion = std::move(completion)] {
        runSubprocess(command, progress, completion);
        // running_ drops before the shared count. The count is decremented under jobsMutex before
        // notifying, so a waiter cannot miss the wake-up.
        running_ = false;
        std::lock_guard<std::mutex> jobs(jobsMutex);
        --jobsRunning;
        jobsEnded.notify_all();
    });
}

void AudioToolManager::cancel() {
    std::lock_guard<std::mutex> lock(workerMutex_);
    // The flag is set only for a job still running. The worker's loop sees it and stops the tool,
    // and the join below waits for that to finish.
    if (running_) cancelRequested_ = true;
    if (worker_.joinable()) worker_.join();
    // Reset after the join so the next launch does not start out already cancelled.
    cancelRequested_ = false;
}

void AudioToolManager::runSubprocess(const std::vector<std::string>& command, const ProgressCallback& progress,
                                     const CompletionCallback& completion) {
    auto finish = [&completion](bool success) {
        if (completion) completion(success);
    };
    ChildProcess child;
    std::string error;
    // Without the library paths a host sets for its own toolkits, which the tool's libraries must not see.
    const std::vector<std::string> environment = desktopEnvironment();
    if (!child.start(command, ChildProcess::StderrMode::Merge, &error, &environment)) {
        logger().logMessage(LOG_ERROR, "AudioToolManager: popen failed");
        logger().logMessage(LOG_ERROR, "AudioToolManager: %s", error.c_str());
        finish(false);
        return;
    }
    std::string collected;
    bool outputEnded = false;
    int status = -1;
    // The request is checked between short waits, so a stop never waits for the tool's next line.
    for (;;) {
        if (cancelRequested_) {
            stopChild(child);
            logger().logMessage(LOG_INFO, "AudioToolManager: cancelled");
            finish(false);
            return;
        }
        if (!outputEnded) {
            std::string line;
            // Waits at most kPollMs for one line, with a length limit on what is returned.
            const ChildProcess::ReadResult read = child.readLine(line, kPollMs, 511);
            // After End this branch is skipped for good and the loop only polls for the exit. A
            // timeout or any other non-line result loops back to the cancel check.
            if (read == ChildProcess::ReadResult::End) outputEnded = true;
            if (read != ChildProcess::ReadResult::Line) continue;
            int current = 0, total = 0;
            // Progress lines go only to the callback; every other line is collected for the
            // failure log.
            if (parseProgress(line, current, total)) {
                if (progress) progress(current, total);
            } else {
                collected += line + "\n";
                // Keeps only the last kKeptOutput bytes by trimming the front. A chatty tool
                // cannot grow the buffer without bound, and the tail that explains a failure
                // survives.
                if (collected.size() > kKeptOutput) collected.erase(0, collected.size() - kKeptOutput);
            }
            continue;
        }
        // Breaks only once the child has been waited for, so status holds its exit status after
        // the loop rather than the initial -1.
        if (child.tryWait(status)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs / 5));
    }
    // Any nonzero status counts as failure and logs the kept output tail; only zero reports
    // success.
    if (status != 0) {
        logger().logMessage(LOG_ERROR, "AudioToolManager: failed (exit %d): %s", status, collected.c_str());
        finish(false);
        return;
    }
    logger().logMessage(LOG_INFO, "AudioToolManager: complete");
    finish(true);
}
