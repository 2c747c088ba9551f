// Loading an analysis document into per-stem frame tables, and reading channel values at a time.
#include "audio/AudioDataCache.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "audio/AudioChannels.h"
#include "audio/AudioSidecarFormat.h"
#include "log/Logger.h"

namespace {

using json = nlohmann::json;

// Every log line in this file goes through this one logger instance.
Logger& logger() { return Logger::getInstance(); }

// A member of an object, or null when the value is no object or lacks the key.
const json* member(const json& object, const char* key) {
    // The object check comes first, so a section of the wrong type (an array or a scalar) reads as
    // absent instead of being searched for the key.
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Floats keep what a double gives them, saturating instead of overflowing.
float toStoredFloat(double v) {
    // A double outside the float range saturates instead of becoming infinity: 1e300 stores as
    // FLT_MAX and -1e300 as -FLT_MAX.
    return static_cast<float>(std::clamp(v, -static_cast<double>(FLT_MAX), double(FLT_MAX)));
}

// Non-negative integers arrive as unsigned and cap at INT_MAX; negative or fractional numbers are
// read as double and clamped to 0..INT_MAX, so -5 gives 0 and 12.7 truncates to 12.
int toFrameCount(const json& value) {
    if (value.is_number_unsigned())
        return static_cast<int>(std::min<json::number_unsigned_t>(value.get<json::number_unsigned_t>(), INT_MAX));
    const double d = value.get<double>();
    return static_cast<int>(std::clamp(d, 0.0, double(INT_MAX)));
}

}  // namespace

// Returns every field to its default, so a failed or repeated load never mixes data from an
// earlier file; with loaded_ false, validStemAndChannel makes every lookup answer 0.
void AudioDataCache::reset() {
    loaded_ = false;
    sourceFile_.clear();
    formatVersion_.clear();
    analysisRate_ = kDefaultAnalysisRate;
    durationSeconds_ = 0.0;
    totalFrames_ = 0;
    channelNames_.clear();
    channelIndexByName_.clear();
    numChannels_ = 0;
    stemNames_.clear();
    stemFrames_.clear();
    mixStemIndex_ = -1;
    beatTimes_.clear();
    lastError_.clear();
}

bool AudioDataCache::decodeSidecarBytes(const std::string& bytes, std::string& json, std::string& error) {
    // Bytes without the container magic are passed on unchanged as JSON text; only a
    // magic-prefixed buffer goes through the payload decoder.
    if (!sidecar::isQsbMagic(bytes)) {
        json = bytes;
        return true;
    }
    return sidecar::decodeQsbPayload(bytes, json, error);
}

bool AudioDataCache::decodeSidecarToJsonString(const std::string& path, std::string& json, std::string& error) {
    std::string bytes;
    // The && stops at a read failure, which leaves its reason in error and skips decoding.
    return sidecar::readEntireFile(path, bytes, error) && decodeSidecarBytes(bytes, json, error);
}

bool AudioDataCache::failDecoding(const std::string& reason) {
    // errno is captured before the message is built and logged, because those calls may change it.
    const int error = errno;
    lastError_ = "Failed to load sidecar: " + reason;
    logger().logMessage(LOG_ERROR, "AudioDataCache: %s (errno=%d: %s)", lastError_.c_str(), error,
                        std::strerror(error));
    return false;
}

bool AudioDataCache::loadFromJSON(const std::string& rawPath) {
    reset();
    std::string path = rawPath;
    while (!path.empty() && std::strchr("\n\r \t", path.back()) != nullptr) path.pop_back();
    std::string text, reason;
    // errno is cleared so that failDecoding reports the errno of this read and not one left over
    // from earlier calls.
    errno = 0;
    if (!decodeSidecarToJsonString(path, text, reason)) return failDecoding(reason);
    return finishLoad(text, path);
}

bool AudioDataCache::loadFromBytes(const std::string& bytes, const std::string& name) {
    reset();
    std::string text, reason;
    errno = 0;
    if (!decodeSidecarBytes(bytes, text, reason)) return failDecoding(reason);
    return finishLoad(text, name);
}

// Any exception from parsing becomes lastError_; a failure resets the cache but keeps the message,
// so isLoaded() is false while lastError() still explains why.
bool AudioDataCache::finishLoad(const std::string& text, const std::string& path) {
    bool ok = false;
    try {
        ok = parseDocument(text);
    } catch (const json::exception& e) {
        lastError_ = std::string("JSON parse error: ") + e.what();
    } catch (const std::exception& e) {
        lastError_ = std::string("Error: ") + e.what();
    }
    if (!ok) {
        // The message is copied first because reset() clears lastError_.
        const std::string error = lastError_;
        reset();
        lastError_ = error;
        logger().logMessage(LOG_ERROR, "AudioDataCache: %s", lastError_.c_str());
        return false;
    }

    loaded_ = true;
    // The log uses the metadata source_file when the document gives one, and otherwise the path or
    // name that was passed in.
    const std::string& name = sourceFile_.empty() ? path : sourceFile_;
    logger().logMessage(LOG_INFO,
                        "AudioDataCache: Loaded '%s' v%s — %d frames, %d channels, %d stems, %.2f analysis fps, "
                        "%.2fs duration",
                        name.c_str(), formatVersion_.c_str(), totalFrames_, numChannels_, numStems(), analysisRate_,
                        durationSeconds_);
    if (numStems() >= 2) {
        std::string joined;
        for (const std::string& stem : stemNames_) joined += (joined.empty() ? "" : ", ") + stem;
        logger().logMessage(LOG_INFO, "AudioDataCache: Stems: %s", joined.c_str());
    }
    return true;
}

bool AudioDataCache::parseDocument(const std::string& text) {
    // Exceptions are allowed and comments are not ignored, so malformed text throws a
    // json::exception, which finishLoad catches.
    const json doc = json::parse(text, nullptr, true, false);

    const json* format = member(doc, "format");
    // The format tag must be a string equal to the sidecar format name; any other value rejects
    // the document before other fields are read.
    if (!format || !format->is_string() || format->get<std::string>() != sidecar::kAnalysisFormatName) {
        lastError_ = "Invalid format: expected vantrel_vfx_audio_analysis";
        return false;
    }
    const json* version = member(doc, "version");
    // A missing version defaults to "1.0"; a version that is not a string makes get throw, which
    // ends the load as a parse error.
    formatVersion_ = version ? version->get<std::string>() : std::string("1.0");
    if (const json* source = member(doc, "metadata")) {
        if (const json* file = member(*source, "source_file")) sourceFile_ = file->get<std::string>();
    }

    if (const json* timing = member(doc, "timing")) {
        // analysis_rate takes precedence over fps when both are present; with neither, the default
        // of 86 fps stays.
        if (const json* rate = member(*timing, "analysis_rate"))
            analysisRate_ = rate->get<double>();
        else if (const json* fps = member(*timing, "fps"))
            analysisRate_ = fps->get<double>();
        if (const json* duration = member(*timing, "duration_seconds")) durationSeconds_ = duration->get<double>();
        // A non-zero total_frames given here is kept even when it differs from the stored frame
        // count; only 0 or absence lets the frame data set it below.
        if (const json* total = member(*timing, "total_frames")) totalFrames_ = toFrameCount(*total);
    }
    // Every lookup turns a time into a frame position with this rate: it must be a positive number.
    if (!(analysisRate_ > 0.0) || !std::isfinite(analysisRate_)) {
        lastError_ = "Invalid analysis rate in JSON: must be above 0";
        return false;
    }

    // An explicit channel_order array names the columns in file order; otherwise the known order
    // is used. An empty array leaves zero channels and fails just below.
    const json* order = member(doc, "channel_order");
    if (order && order->is_array()) {
        for (const json& name : *order) channelNames_.push_back(name.get<std::string>());
    } else {
        channelNames_.assign(AudioChannels::KNOWN_ORDER.begin(), AudioChannels::KNOWN_ORDER.end());
    }
    numChannels_ = static_cast<int>(std::min<std::size_t>(channelNames_.size(), INT_MAX));
    if (numChannels_ == 0) {
        lastError_ = "No channels defined in JSON";
        return false;
    }
    // emplace keeps the first index of a duplicated name, so getChannelIndex returns the earliest
    // column with that name.
    for (int c = 0; c < numChannels_; ++c) channelIndexByName_.emplace(channelNames_[c], c);

    const json* stems = member(doc, "stems");
    if (stems && stems->is_array()) {
        for (const json& name : *stems) stemNames_.push_back(name.get<std::string>());
    }
    // A document without a stem list is treated as a single stem named mix.
    if (stemNames_.empty()) stemNames_.push_back("mix");

    // The running total spans all stems, so kMaxStoredValues caps the whole document rather than
    // each stem.
    unsigned long long storedValues = 0;
    auto readFrames = [&](const json& frameArray, Frames& out) {
        const json::array_t& frames = frameArray.get_ref<const json::array_t&>();
        // Values are counted as padded rows: 1,000,000 frames of 80 channels is 80 million values,
        // above the 67,108,864 cap, so it throws before any row is stored.
        const unsigned long long values = static_cast<unsigned long long>(frames.size()) * numChannels_;
        storedValues += values;
        if (storedValues > static_cast<unsigned long long>(kMaxStoredValues))
            throw std::length_error("analysis holds more than " + std::to_string(kMaxStoredValues) +
                                    " values (frames x channels)");
        out.reserve(frames.size());
        for (const json& frame : frames) {
            const json::array_t& numbers = frame.get_ref<const json::array_t&>();
            // Missing columns stay 0 and numbers beyond the channel count are dropped: a 3-number
            // frame with 5 channels stores a, b, c, 0, 0.
            std::vector<float> row(static_cast<std::size_t>(numChannels_), 0.0f);
            const std::size_t kept = std::min(numbers.size(), row.size());
            for (std::size_t c = 0; c < kept; ++c) row[c] = toStoredFloat(numbers[c].get<double>());
            out.push_back(std::move(row));
        }
    };

    // There is one frame table per stem name, empty until filled, so stem indices line up with
    // stemNames_.
    stemFrames_.assign(stemNames_.size(), Frames());
    const json* frames = member(doc, "frames");
    // In the object form each stem name keys its own frame array, and stems absent from it stay
    // empty. The mix is the stem named mix, or else stem 0.
    if (frames && frames->is_object()) {
        for (std::size_t s = 0; s < stemNames_.size(); ++s) {
            if (const json* stem = member(*frames, stemNames_[s].c_str())) readFrames(*stem, stemFrames_[s]);
        }
        const int mix = getStemIndex("mix");
        mixStemIndex_ = mix >= 0 ? mix : 0;
    } else if (frames && frames->is_array()) {
        readFrames(*frames, stemFrames_[0]);
        mixStemIndex_ = 0;
    }
    // mixStemIndex_ is still -1 when frames is absent or of another type; that counts as zero
    // frames and the load fails.
    const std::size_t mixFrames = mixStemIndex_ >= 0 ? stemFrames_[mixStemIndex_].size() : 0;
    if (totalFrames_ == 0) totalFrames_ = static_cast<int>(std::min<std::size_t>(mixFrames, INT_MAX));
    if (mixFrames == 0) {
        lastError_ = "No frame data in JSON";
        return false;
    }
    // When no duration is given it is derived from the frames: 860 frames at 86 fps gives 10 s.
    if (durationSeconds_ <= 0.0) durationSeconds_ = totalFrames_ / analysisRate_;

    if (const json* beats = member(doc, "beat_times")) {
        if (beats->is_array()) {
            for (const json& beat : *beats) beatTimes_.push_back(beat.get<double>());
            // The beat channels take the n-th beat as the latest one at or before a time.
            std::sort(beatTimes_.begin(), beatTimes_.end());
        }
    }
    return true;
}

// ---------------------------------------------------------------- lookups

bool AudioDataCache::validStemAndChannel(int stem, int channel) const {
    // Every stem lookup passes through this check, so an unloaded cache or an out-of-range stem or
    // channel yields 0 instead of an out-of-bounds index.
    return loaded_ && stem >= 0 && stem < numStems() && channel >= 0 && channel < numChannels_;
}

float AudioDataCache::getValueAtTime(double time, int channel) const {
    return getStemValueAtTime(mixStemIndex_, time, channel);
}

float AudioDataCache::getSmoothedValueAtTime(double time, int channel, double window) const {
    return getSmoothedStemValueAtTime(mixStemIndex_, time, channel, window);
}

float AudioDataCache::getStemRawValue(int stem, int frame, int channel) const {
    if (!validStemAndChannel(stem, channel)) return 0.0f;
    const Frames& frames = stemFrames_[stem];
    if (frame < 0 || static_cast<std::size_t>(frame) >= frames.size()) return 0.0f;
    return frames[frame][channel];
}

float AudioDataCache::getStemValueAtTime(int stem, double time, int channel) const {
    // Writing the test as !(time >= 0.0) also rejects NaN.
    if (!validStemAndChannel(stem, channel) || !(time >= 0.0)) return 0.0f;
    const Frames& frames = stemFrames_[stem];
    const double n = static_cast<double>(frames.size());
    // p is the fractional frame position: 1.5 s at 86 fps gives p = 129.
    const double p = time * analysisRate_;
    if (!(p < n - 1.0)) {
        // Within the last frame it holds; past it the track is silent.
        return p < n ? frames.back()[channel] : 0.0f;
    }
    // Linear interpolation between frames i and i + 1: p = 10.25 takes 75% of frame 10 and 25% of
    // frame 11.
    const std::size_t i = static_cast<std::size_t>(p);
    const double a = frames[i][channel];
    const double b = frames[i + 1][channel];
    // In double: between values near the float limits a float difference would overflow.
    return toStoredFloat(a + (b - a) * (p - static_cast<double>(i)));
}

float AudioDataCache::getSmoothedStemValueAtTime(int stem, double time, int channel, double window) const {
    // A zero, negative or NaN window falls back to the interpolated value.
    if (!(window > 0.0)) return getStemValueAtTime(stem, time, channel);
    if (!validStemAndChannel(stem, channel) || !(time >= 0.0)) return 0.0f;
    const Frames& frames = stemFrames_[stem];
    const double n = static_cast<double>(frames.size());
    const double start = std::max(0.0, time - window);
    // The window is clipped to 0..duration, so near either end fewer frames are averaged instead
    // of reading outside the track.
    const double end = std::min(durationSeconds_, time + window);
    const double firstPos = start * analysisRate_;
    const double lastPos = end * analysisRate_;
    // Positions truncate to whole frames: at time 1 s, window 0.1 s and 86 fps, positions 77.4 to
    // 94.6 average frames 77 through 94, which is 18 values.
    if (!(firstPos < n)) return 0.0f;
    const std::size_t first = static_cast<std::size_t>(firstPos);
    // An end before the first frame, possible when the duration is shorter than the window start,
    // gives 0.
    if (!(lastPos >= static_cast<double>(first))) return 0.0f;
    // The last index is capped at the final frame, so a window reaching past the data averages
    // only up to it.
    const std::size_t last = lastPos >= n - 1.0 ? frames.size() - 1 : static_cast<std::size_t>(lastPos);
    double sum = 0.0;
    for (std::size_t i = first; i <= last; ++i) sum += frames[i][channel];
    return static_cast<float>(sum / static_cast<double>(last - first + 1));
}

int AudioDataCache::getStemIndex(const std::string& name) const {
    // A linear search returns the first stem with that name.
    auto it = std::find(stemNames_.begin(), stemNames_.end(), name);
    return it == stemNames_.end() ? -1 : static_cast<int>(it - stemNames_.begin());
}

int AudioDataCache::getChannelIndex(const std::string& name) const {
    auto it = channelIndexByName_.find(name);
    return it == channelIndexByName_.end() ? -1 : it->second;
}

int AudioDataCache::getBeatCountAtTime(double time) const {
    // NaN would break the ordering that upper_bound relies on, so it counts as no beats.
    if (std::isnan(time)) return 0;
    // upper_bound over the sorted times counts beats at or before the time: with beats at 0.5, 1.0
    // and 1.5, a time of 1.0 gives 2.
    const auto end = std::upper_bound(beatTimes_.begin(), beatTimes_.end(), time);
    return static_cast<int>(std::min<std::ptrdiff_t>(end - beatTimes_.begin(), INT_MAX));
}
