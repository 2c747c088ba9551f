// Finding and loading the analysis of the chosen sound file, the status line, the stem dropdowns and live taps.
#include "audio/AudioReactiveState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "audio/AudioSidecarFormat.h"
#include "log/Logger.h"
#include "platform/Dialogs.h"

namespace {

Logger& logger() { return Logger::getInstance(); }

// Number of placeholder entries ("Mix" plus fifteen stems), and the upper bound on a dropdown
// value that the placeholders keep.
constexpr int kStemSlots = 16;

// Strips spaces, tabs and line ends from the end only; leading blanks stay in the path.
void trimTrailing(std::string& text) {
    while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) text.pop_back();
}

// Sound files get their analysis from the companion file beside them; any other path is an analysis itself.
bool isSoundFile(const std::string& path) {
    // The extension is taken from the name after the last slash, so a dot in a folder name does
    // not count. It is lowercased, so "SONG.WAV" matches. A name with no dot, or one ending in a
    // dot, is not a sound.
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char* const sounds[] = {"wav", "mp3", "flac", "aac", "ogg", "m4a", "wma"};
    return std::find(std::begin(sounds), std::end(sounds), extension) != std::end(sounds);
}

// A file that can be opened for reading; a folder of that name does not count.
bool canOpen(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // On POSIX a folder can be opened read-only, so fstat must confirm a regular file. The
    // descriptor is closed on every path once it has been opened.
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    return regular;
}

std::string loadedStatus(const AudioDataCache& analysis) {
    char text[128];
    // With fewer than two stems the status leaves out the stem count. The text is cut at 127
    // characters.
    if (analysis.numStems() < 2)
        std::snprintf(text, sizeof text, "Loaded: %d channels, %.1fs", analysis.numChannels(),
                      analysis.durationSeconds());
    else
        std::snprintf(text, sizeof text, "Loaded: %d stems x %d channels, %.1fs", analysis.numStems(),
                      analysis.numChannels(), analysis.durationSeconds());
    return text;
}

// Slots count from 1, so slot 1 is "audio_stem_1".
std::string stemDropdown(int slot) { return "audio_stem_" + std::to_string(slot); }

}  // namespace

AudioReactiveState::AudioReactiveState(tovx::AudioTarget& target, const XMLEffectDefinition& definition)
    : target_(target), definition_(definition) {}

int AudioReactiveState::slotCount() const {
    // This is checked on every call because the definition's audio section may be gone by then;
    // without it there are no slots and every dropdown method returns early.
    return definition_.hasAudioReactive() ? definition_.getAudioReactive().slots : 0;
}

// ---------------------------------------------------------------- analysis

std::shared_ptr<const AudioDataCache> AudioReactiveState::analysis() const {
    // The pointer is copied under the lock, so a caller keeps its analysis alive even after
    // setAnalysis or dropAnalysis replaces it.
    std::lock_guard<std::mutex> lock(dataMutex_);
    return analysis_;
}

void AudioReactiveState::setAnalysis(std::shared_ptr<const AudioDataCache> analysis, const std::string* soundPath) {
    std::lock_guard<std::mutex> lock(dataMutex_);
    analysis_ = std::move(analysis);
    // A null path leaves the current sound path as it was.
    if (soundPath) currentSoundPath_ = *soundPath;
}

void AudioReactiveState::dropAnalysis(bool forgetSoundPath) {
    std::lock_guard<std::mutex> lock(dataMutex_);
    analysis_.reset();
    if (forgetSoundPath) currentSoundPath_.clear();
}

std::string AudioReactiveState::currentSoundPath() const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    return currentSoundPath_;
}

void AudioReactiveState::setCurrentSoundPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(dataMutex_);
    currentSoundPath_ = path;
}

std::shared_ptr<const AudioDataCache> AudioReactiveState::load(const std::string& analysisPath, std::string& reason) {
    // A fresh cache is used on each load, so a failed load never disturbs the analysis now in use.
    auto cache = std::make_shared<AudioDataCache>();
    if (cache->loadFromJSON(analysisPath)) return cache;
    reason = cache->lastError();
    return nullptr;
}

// Written only when it changes: every write is a parameter change the host may answer with a new render.
void AudioReactiveState::writeStatus(const std::string& text) {
    try {
        std::string current;
        // If the read fails, the value is written anyway.
        if (target_.readAudioText("audio_status", current) && current == text) return;
        target_.writeAudioText("audio_status", text);
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "audio_status could not be set: %s", e.what());
    }
}

bool AudioReactiveState::readAudioFile(std::string& path) {
    if (!target_.readAudioText("audio_file", path)) return false;
    trimTrailing(path);
    return true;
}

// An empty path forgets both the analysis and the sound path, and blanks the status line.
void AudioReactiveState::onAudioFileChanged() {
    std::string path;
    if (!readAudioFile(path)) return;
    if (path.empty()) {
        dropAnalysis(true);
        logger().logMessage(LOG_INFO, "Audio file cleared");
        writeStatus("");
        return;
    }
    logger().logMessage(LOG_INFO, "Audio file changed: '%s'", path.c_str());
    loadChosenFile(path, false);
}

void AudioReactiveState::autoLoadAtRender() {
    // Nothing happens at render time while an analysis is loaded or the tool runs. A path equal to
    // the current sound path was already tried, whether it loaded, failed or started the tool, so
    // it is not tried again.
    if (analysis() || target_.analysisToolRunning()) return;
    std::string path;
    if (!readAudioFile(path) || path.empty() || path == currentSoundPath()) return;
    // A file that is not there yet (a drive still mounting) is tried again at the next render.
    if (!canOpen(path)) {
        logger().logMessage(LOG_ERROR, "Audio file not found: %s", path.c_str());
        // The sound path is kept, and it differs from this path, so the same file is retried on
        // the next render.
        dropAnalysis(false);
        writeStatus("Audio file not found: " + path);
        return;
    }
    loadChosenFile(path, true);
}

void AudioReactiveState::loadChosenFile(const std::string& path, bool atRender) {
    std::string analysisPath = path;
    // Only a sound file is swapped for its companion analysis; any other path is loaded as an
    // analysis directly.
    if (isSoundFile(path)) {
        analysisPath = sidecar::companionPath(path);
        if (!canOpen(analysisPath)) {
            // The previous sound's analysis must not drive this one's frames while the tool works.
            dropAnalysis(false);
            // Recording the sound as current stops autoLoadAtRender from launching the tool again
            // for it on every render.
            setCurrentSoundPath(path);
            target_.launchAnalysisTool(path, "");
            return;
        }
        logger().logMessage(LOG_INFO, "Found existing analysis: '%s'", analysisPath.c_str());
    }
    std::string reason;
    std::shared_ptr<const AudioDataCache> loaded = load(analysisPath, reason);
    if (!loaded) {
        logger().logMessage(LOG_ERROR, "Failed to load audio data: %s", reason.c_str());
        // A change forgets the file, so the next render reads it once more; a render makes it current, so a
        // broken file is not read again on every frame.
        if (atRender)
            setAnalysis(nullptr, &path);
        else
            dropAnalysis(true);
        writeStatus("Audio analysis unreadable: " + reason);
        return;
    }
    // On success the analysis and its sound path are set together, then the status line and the
    // dropdowns follow it.
    setAnalysis(loaded, &path);
    writeStatus(loadedStatus(*loaded));
    rebuildStemDropdowns();
}

void AudioReactiveState::browseForAudioFile() {
    FileDialogRequest request;
    request.title = "Select Audio File";
    // The dialog opens at the current choice. If "audio_file" cannot be read, the request keeps
    // its own default path.
    readAudioFile(request.defaultPath);
    request.patterns = {"*.vantrel_audio", "*.json", "*.wav", "*.mp3", "*.flac", "*.aac"};
    request.filterDescription = "Audio Files (vantrel_audio, json, wav, mp3, flac, aac)";
    const std::optional<std::string> chosen = getDialogProvider()->openFile(request);
    if (!chosen) return;
    try {
        // A missing parameter is turned into an exception, so it and a throwing host both reach
        // the same log line.
        if (!target_.writeAudioText("audio_file", *chosen)) throw std::runtime_error("audio_file parameter not found");
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "browse_audio_file: Failed to set path: %s", e.what());
    }
}

// ---------------------------------------------------------------- stem dropdowns

void AudioReactiveState::onParameterChange() {
    std::shared_ptr<const AudioDataCache> loaded = analysis();
    // The pending flag is cleared only once an analysis with at least one stem exists; until then
    // it waits for a later change.
    if (!stemRebuildPending_ || !loaded || loaded->numStems() < 1) return;
    stemRebuildPending_ = false;
    rebuildStemDropdowns();
}

void AudioReactiveState::rebuildStemDropdowns() {
    std::shared_ptr<const AudioDataCache> loaded = analysis();
    if (!loaded || slotCount() < 1) return;
    const std::vector<std::string>& names = loaded->stemNames();
    std::vector<std::string> previous;
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        // The previous names are copied under the lock, and the host is called without it, since
        // the host may answer on this thread.
        previous = lastStemNames_;
    }
    for (int slot = 1; slot <= slotCount(); ++slot) {
        const std::string name = stemDropdown(slot);
        try {
            // A negative option count means the instance has no such dropdown.
            if (target_.audioChoiceOptionCount(name) < 0) continue;
            // The old selection is read before the options are replaced, because it indexes the
            // old list.
            const int old = target_.audioChoiceValue(name);
            target_.setAudioChoiceOptions(name, names);
            int index = 0;
            // Example: previous names {"Mix","Drums","Bass"}, old 2 and new names {"Mix","Bass"}
            // give index 1; with "Bass" gone the route falls back to 0. Before any rebuild there
            // are no previous names, so the old index is kept when it is in range.
            if (!previous.empty()) {
                // The stem the route used keeps its place under its name; the mix when it is gone.
                if (old >= 0 && static_cast<std::size_t>(old) < previous.size()) {
                    auto it = std::find(names.begin(), names.end(), previous[static_cast<std::size_t>(old)]);
                    if (it != names.end()) index = static_cast<int>(it - names.begin());
                }
            } else if (old >= 0 && static_cast<std::size_t>(old) < names.size()) {
                index = old;
            }
            target_.setAudioChoiceValue(name, index);
        } catch (...) {
            // A host that refuses one dropdown leaves it as it was; the others still follow the analysis.
        }
    }
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        // The names are recorded even when some dropdowns refused them, so the next rebuild maps
        // selections through this list.
        lastStemNames_ = names;
    }
    logger().logMessage(LOG_INFO, "Rebuilt stem dropdowns: %d stems", static_cast<int>(names.size()));
}

void AudioReactiveState::applyDefaultStemPlaceholders() {
    std::vector<std::string> placeholders = {"Mix"};
    for (int s = 1; s < kStemSlots; ++s) placeholders.push_back("Stem " + std::to_string(s));
    for (int slot = 1; slot <= slotCount(); ++slot) {
        const std::string name = stemDropdown(slot);
        try {
            if (target_.audioChoiceOptionCount(name) < 0) continue;
            const int old = target_.audioChoiceValue(name);
            target_.setAudioChoiceOptions(name, placeholders);
            // Values 0 to 15 survive, since every one of them has a placeholder; anything else
            // resets to "Mix".
            target_.setAudioChoiceValue(name, old >= 0 && old < kStemSlots ? old : 0);
        } catch (...) {
            // As for the rebuild: one refused dropdown does not stop the others.
        }
    }
    logger().logMessage(LOG_INFO, "Applied default stem placeholders (16 slots)");
}

void AudioReactiveState::refreshStemDropdowns() {
    if (slotCount() < 1) return;
    // Having an analysis is what decides between real stem names and placeholders.
    if (analysis())
        rebuildStemDropdowns();
    else
        applyDefaultStemPlaceholders();
}

void AudioReactiveState::healStemDropdowns() {
    if (slotCount() < 1) return;
    bool anyEmpty = false;
    int firstCount = -1;
    for (int slot = 1; slot <= slotCount(); ++slot) {
        int count = -1;
        try {
            count = target_.audioChoiceOptionCount(stemDropdown(slot));
        } catch (...) {
            // A dropdown the host cannot describe is left alone.
        }
        // Slot 1's count is kept only for the log line.
        if (slot == 1) firstCount = count;
        // Only a count of zero counts as empty. An absent dropdown, or one whose probe threw,
        // stays at -1 and does not trigger a refresh.
        anyEmpty = anyEmpty || count == 0;
    }
    logger().logMessage(LOG_DEBUG, "stem probe: slot1.nOpts=%d anyEmpty=%d audioLoaded=%d", firstCount,
                        anyEmpty ? 1 : 0, analysis() ? 1 : 0);
    if (anyEmpty) refreshStemDropdowns();
}

// ---------------------------------------------------------------- live taps

void AudioReactiveState::recordTapLivePress(int index, double timeFrames) {
    // The bounds check runs outside the lock because the array's size never changes; indices 0 to
    // 3 are accepted.
    if (index < 0 || index >= static_cast<int>(tapMarkers_.size())) return;
    std::lock_guard<std::mutex> lock(tapMutex_);
    tapMarkers_[static_cast<std::size_t>(index)] = TapLiveMarker{timeFrames, std::chrono::steady_clock::now()};
}

TapLiveMarker AudioReactiveState::getTapLiveMarker(int index) const {
    if (index < 0 || index >= static_cast<int>(tapMarkers_.size())) return TapLiveMarker{};
    std::lock_guard<std::mutex> lock(tapMutex_);
    return tapMarkers_[static_cast<std::size_t>(index)];
}

// ---------------------------------------------------------------- tool jobs

bool AudioReactiveState::launchTool(const std::string& soundPath, const std::string& extraArguments) {
    // The manager is created on the first launch.
    if (!tool_) tool_ = std::make_unique<AudioToolManager>();
    if (tool_->isRunning()) {
        logger().logMessage(LOG_INFO, "launchVantrelAudio: analysis already running, ignoring click");
        writeStatus("Analysis already running — please wait...");
        return false;
    }
    const std::string output = sidecar::companionPath(soundPath);
    {
        // The output and sound paths are stored before the launch, so the completion callback and
        // pickUpToolResult find them.
        std::lock_guard<std::mutex> lock(jobMutex_);
        pendingAnalysisPath_ = output;
        jobSoundPath_ = soundPath;
    }
    // Flags and progress left over from an earlier job are reset, so the monitor starts this job
    // at 0 of 0.
    analysisDone_ = false;
    analysisFailed_ = false;
    progressCurrent_ = 0;
    progressTotal_ = 0;
    // "--stems --model x" gives 1, while "--analyze-stems --incremental" gives 0, because
    // "--stems" with two dashes does not occur in it.
    stemJob_ = extraArguments.find("--stems") != std::string::npos ? 1 : 0;
    // The callbacks capture this; tool_ is declared last, so the job stops before the members they
    // write are destroyed.
    tool_->launchAsync(
        soundPath, extraArguments, output,
        [this](int current, int total) {
            progressCurrent_ = current;
            progressTotal_ = total;
        },
        [this](bool success) {
            // Success only raises a flag; the analysis is loaded by pickUpToolResult at the start
            // of a render.
            if (success) {
                analysisDone_ = true;
                return;
            }
            {
                std::lock_guard<std::mutex> lock(jobMutex_);
                // The pending path is cleared before the failure flag is raised, so a render that
                // sees the flag never loads a stale path.
                pendingAnalysisPath_.clear();
            }
            analysisFailed_ = true;
        });
    return true;
}

void AudioReactiveState::onToolButton(const std::string& button) {
    try {
        std::string path;
        // A failed read leaves the path empty, which is reported as no file selected.
        readAudioFile(path);
        if (path.empty()) {
            logger().logMessage(LOG_INFO, "%s: No audio file selected", button.c_str());
            return;
        }
        if (button == "extract_stems") {
            // A "stem_model" of exactly 1 picks the first model; any other value, including the
            // fallback 0, picks the second.
            const std::string model = numberOr("stem_model", 0) == 1 ? "htdemucs_ft" : "htdemucs_6s";
            target_.launchAnalysisTool(path, "--stems --model " + model);
        } else if (button == "analyze_audio") {
            target_.launchAnalysisTool(path, "--analyze-stems --incremental");
        }
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "%s exception: %s", button.c_str(), e.what());
    }
}

bool AudioReactiveState::pickUpToolResult() {
    bool loadedOne = false;
    if (analysisDone_) {
        std::string analysisPath, soundPath;
        {
            std::lock_guard<std::mutex> lock(jobMutex_);
            // Swapping takes each path and leaves its member empty, so a finished job is loaded
            // only once.
            analysisPath.swap(pendingAnalysisPath_);
            soundPath.swap(jobSoundPath_);
        }
        analysisDone_ = false;
        if (!analysisPath.empty()) {
            logger().logMessage(LOG_INFO, "Async analysis complete — loading '%s'", analysisPath.c_str());
            std::string reason;
            std::shared_ptr<const AudioDataCache> loaded = load(analysisPath, reason);
            if (loaded) {
                setAnalysis(loaded, &soundPath);
                logger().logMessage(LOG_INFO, "Audio data loaded successfully from async analysis");
                // The host may not take new options inside a render: the next parameter change rebuilds them.
                requestStemRebuild();
                target_.pokeAudioSwitch("audio_show_monitor");
                writeStatus(loadedStatus(*loaded));
                loadedOne = true;
            } else {
                logger().logMessage(LOG_ERROR, "Failed to load audio data: %s", reason.c_str());
                // The current sound path is kept, so the render-time loader does not retry this
                // sound.
                dropAnalysis(false);
                writeStatus("Audio analysis unreadable: " + reason);
            }
        }
    }
    if (analysisFailed_) {
        std::string soundPath;
        {
            std::lock_guard<std::mutex> lock(jobMutex_);
            // The job's sound path is taken only for the log, and is emptied for the next job.
            soundPath.swap(jobSoundPath_);
        }
        logger().logMessage(LOG_ERROR, "Async analysis failed for '%s'", soundPath.c_str());
        writeStatus("Analysis failed — check log");
        analysisFailed_ = false;
    }
    return loadedOne;
}

void AudioReactiveState::copyToolProgress(AudioVisualizerData& visualizer) const {
    // Each value is read from an atomic on its own, so the four fields need not come from the same
    // instant.
    visualizer.toolRunning = toolRunning() ? 1 : 0;
    visualizer.progressCurrent = progressCurrent_;
    visualizer.progressTotal = progressTotal_;
    visualizer.extractingStems = stemJob_;
}
