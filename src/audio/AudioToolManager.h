// Finds the external audio-analysis tool and runs it on a worker thread, reporting its progress and its end.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AudioToolManager {
public:
    using ProgressCallback = std::function<void(int current, int total)>;
    using CompletionCallback = std::function<void(bool success)>;

    // HOME + "/.config/ruzadivizi/tools/vantrel_audio" when that file can be read, else empty.
    static std::string getToolPath();
    static bool isInstalled();
    // The tool's argument vector: the tool, "--input", the sound file as one argument, then the extra
    // arguments split at spaces.
    static std::vector<std::string> commandLine(const std::string& toolPath, const std::string& soundPath,
                                                const std::string& extraArguments);
    // Waits until no manager of this process runs a job; false when the time ran out first.
    static bool waitUntilAllIdle(double seconds);

    AudioToolManager() = default;
    // Stops a running job, its tool included, and joins the worker.
    ~AudioToolManager();
    AudioToolManager(const AudioToolManager&) = delete;
    AudioToolManager& operator=(const AudioToolManager&) = delete;

    // Cancels any previous job, then runs the tool on the sound file. The output path is the caller's own
    // bookkeeping: the tool derives it. Both callbacks run on the worker thread; a missing tool completes with
    // false at once, on the caller's thread.
    void launchAsync(const std::string& soundPath, const std::string& extraArguments,
                     const std::string& expectedOutputPath, ProgressCallback progress, CompletionCallback completion);
    bool isRunning() const { return running_.load(); }
    // Stops the tool (terminated, killed when it lingers) and waits for the worker.
    void cancel();

    // The worker's body: runs the command, reads "PROGRESS:current/total" lines, reports the end.
    void runSubprocess(const std::vector<std::string>& command, const ProgressCallback& progress,
                       const CompletionCallback& completion);

private:
    std::atomic<bool> running_{false};
    std::atomic<bool> cancelRequested_{false};
    std::mutex workerMutex_;
    std::thread worker_;
};
