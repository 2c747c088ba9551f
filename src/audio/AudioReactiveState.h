// The audio state of one effect instance: the analysis of the chosen sound file, the stem dropdowns, live tap
// markers and the routes' dynamics; it loads analyses and modulates one frame's parameter values.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/AudioDataCache.h"
#include "audio/AudioPulseChannels.h"
#include "audio/AudioRoute.h"
#include "audio/AudioTarget.h"
#include "audio/AudioToolManager.h"
#include "definition/XMLEffectDefinition.h"
#include "kernels/kernel_args.h"
#include "render/ParameterValue.h"

class AudioReactiveState {
public:
    // The definition is the instance's own; its audio section may be dropped after construction.
    AudioReactiveState(tovx::AudioTarget& target, const XMLEffectDefinition& definition);

    // ---- the analysis of the chosen sound file
    // "audio_file" changed: load its analysis now, or start the analysis tool for a sound without one.
    void onAudioFileChanged();
    // "browse_audio_file": a file dialog whose choice goes into "audio_file".
    void browseForAudioFile();
    // Start of a render: pick up a newly chosen file that no parameter change loaded.
    void autoLoadAtRender();
    // The loaded analysis, or null; a render keeps its copy for the whole frame while a change replaces it.
    std::shared_ptr<const AudioDataCache> analysis() const;

    // ---- the analysis tool's jobs
    // Runs the tool on a sound file with extra arguments ("" for a plain analysis); false, with the status line
    // saying so, while a job runs.
    bool launchTool(const std::string& soundPath, const std::string& extraArguments);
    // "extract_stems" or "analyze_audio": a job on the chosen sound file.
    void onToolButton(const std::string& button);
    bool toolRunning() const { return tool_ && tool_->isRunning(); }
    // Start of a render: loads the analysis a finished job wrote, or reports its failure. True when an analysis
    // was loaded.
    bool pickUpToolResult();
    // Whether a job runs, its progress and whether it separates stems, into the monitor block.
    void copyToolProgress(AudioVisualizerData& visualizer) const;

    // ---- stem dropdowns
    // Every parameter change first runs a rebuild that a render asked for.
    void onParameterChange();
    // A render loaded an analysis the tool finished; the next parameter change rebuilds the dropdowns.
    void requestStemRebuild() { stemRebuildPending_ = true; }
    // The analysis's stem names in every route's dropdown, keeping each route's stem by name where possible.
    void rebuildStemDropdowns();
    // "Mix" and "Stem 1" to "Stem 15" in every route's dropdown.
    void applyDefaultStemPlaceholders();
    // Rebuilt from the analysis when one is loaded, placeholders otherwise.
    void refreshStemDropdowns();
    // Refreshes them when a host dropped the options of any of them.
    void healStemDropdowns();

    // ---- live taps and the monitor's selection
    void recordTapLivePress(int index, double timeFrames);
    // Time kNone for an index outside 0 to 3.
    TapLiveMarker getTapLiveMarker(int index) const;
    int selectedRoute() const { return selectedRoute_; }
    void setSelectedRoute(int route) { selectedRoute_ = route; }

    // ---- one frame
    // Modulates the frame's values in place by every route and fills the monitor block; host parameters are
    // never changed. Does nothing without an analysis.
    void applyAudioModulation(std::map<std::string, ParameterValue>& values, double renderTime,
                              AudioVisualizerData& visualizer);
    // Without an analysis the monitor block keeps its last data; only its two switches follow the controls.
    void refreshMonitorSwitches(AudioVisualizerData& visualizer);

private:
    struct FrameClock;

    void setAnalysis(std::shared_ptr<const AudioDataCache> analysis, const std::string* soundPath);
    void dropAnalysis(bool forgetSoundPath);
    std::string currentSoundPath() const;
    void setCurrentSoundPath(const std::string& path);
    // Loads the analysis of a chosen sound or analysis file, or starts the tool for a sound without one.
    void loadChosenFile(const std::string& path, bool atRender);
    // Loads an analysis file into a fresh cache; null with the reason on failure.
    std::shared_ptr<const AudioDataCache> load(const std::string& analysisPath, std::string& reason);
    void writeStatus(const std::string& text);
    bool readAudioFile(std::string& path);
    int slotCount() const;

    double numberOr(const std::string& name, double fallback);
    double numberAtTimeOr(const std::string& name, double time, double fallback);
    RouteSettings readRouteSettings(int slot);
    void fillVisualizer(const AudioDataCache& analysis, const FrameClock& clock, AudioVisualizerData& visualizer);
    float tapValue(int channel, double timeFrames, const FrameClock& clock);

    tovx::AudioTarget& target_;
    const XMLEffectDefinition& definition_;

    // Guards the analysis pointer, the current sound path and the stem names last written; never held while
    // calling the host, which may answer with a parameter change on this very thread.
    mutable std::mutex dataMutex_;
    std::shared_ptr<const AudioDataCache> analysis_;
    std::string currentSoundPath_;
    std::vector<std::string> lastStemNames_;

    std::atomic<bool> stemRebuildPending_{false};
    std::atomic<int> selectedRoute_{0};

    mutable std::mutex tapMutex_;
    std::array<TapLiveMarker, 4> tapMarkers_{};

    // Touched by renders only, which the host runs one at a time per instance.
    std::array<RouteDynamics, kMaxTrackedRoutes> dynamics_{};

    // A tool job: the worker sets the flags and progress, and clears the pending path before it reports a
    // failure; renders consume them.
    mutable std::mutex jobMutex_;
    std::string pendingAnalysisPath_;
    std::string jobSoundPath_;
    std::atomic<bool> analysisDone_{false};
    std::atomic<bool> analysisFailed_{false};
    std::atomic<int> progressCurrent_{0};
    std::atomic<int> progressTotal_{0};
    std::atomic<int> stemJob_{0};
    // Last, so a running job is stopped before anything its worker touches goes away.
    std::unique_ptr<AudioToolManager> tool_;
};
