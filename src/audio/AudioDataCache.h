// One loaded audio analysis: channels per stem and frame, beat instants, and the value of a channel at a time.
#pragma once

#include <map>
#include <string>
#include <vector>

class AudioDataCache {
public:
    // The analysis frame rate until a file gives one.
    static constexpr double kDefaultAnalysisRate = 86.0;
    // At most this many values (frames x channels over all stems) are kept: short frames are padded to the
    // channel count, so a tiny file could otherwise ask for gigabytes.
    static constexpr long long kMaxStoredValues = 64LL * 1024 * 1024;

    // Loads an analysis file (JSON text or a QSB1 container). False with the reason in lastError(); the cache
    // then answers 0 to every lookup.
    bool loadFromJSON(const std::string& path);
    // The same from a file's bytes; the name is only logged.
    bool loadFromBytes(const std::string& bytes, const std::string& name);

    // The mix stem's value, interpolated between frames; 0 for a time before 0 or past the last frame.
    float getValueAtTime(double time, int channel) const;
    // The mix stem's value averaged over whole frames within +/- window seconds.
    float getSmoothedValueAtTime(double time, int channel, double window) const;
    float getStemRawValue(int stem, int frame, int channel) const;
    float getStemValueAtTime(int stem, double time, int channel) const;
    float getSmoothedStemValueAtTime(int stem, double time, int channel, double window) const;

    // Position in the stem list or the channel column; -1 when absent.
    int getStemIndex(const std::string& name) const;
    int getChannelIndex(const std::string& name) const;
    // How many beats lie at or before the time.
    int getBeatCountAtTime(double time) const;

    bool isLoaded() const { return loaded_; }
    const std::string& lastError() const { return lastError_; }
    const std::string& sourceFile() const { return sourceFile_; }
    const std::string& formatVersion() const { return formatVersion_; }
    double analysisRate() const { return analysisRate_; }
    double durationSeconds() const { return durationSeconds_; }
    int totalFrames() const { return totalFrames_; }
    int numChannels() const { return numChannels_; }
    const std::vector<std::string>& channelNames() const { return channelNames_; }
    const std::vector<std::string>& stemNames() const { return stemNames_; }
    int numStems() const { return static_cast<int>(stemNames_.size()); }
    int mixStemIndex() const { return mixStemIndex_; }
    const std::vector<double>& beatTimes() const { return beatTimes_; }

    // The JSON text of an analysis file, unwrapped from its container when it has one; false with the reason.
    static bool decodeSidecarToJsonString(const std::string& path, std::string& json, std::string& error);
    static bool decodeSidecarBytes(const std::string& bytes, std::string& json, std::string& error);

private:
    using Frames = std::vector<std::vector<float>>;

    void reset();
    bool failDecoding(const std::string& reason);
    bool finishLoad(const std::string& text, const std::string& name);
    // Parses the document into this cache; throws on JSON errors, returns false with lastError_ otherwise.
    bool parseDocument(const std::string& text);
    bool validStemAndChannel(int stem, int channel) const;

    std::string sourceFile_;
    std::string formatVersion_;
    std::string lastError_;
    double analysisRate_ = kDefaultAnalysisRate;
    double durationSeconds_ = 0.0;
    int totalFrames_ = 0;
    std::vector<std::string> channelNames_;
    std::map<std::string, int> channelIndexByName_;
    int numChannels_ = 0;
    std::vector<std::string> stemNames_;
    std::vector<Frames> stemFrames_;
    int mixStemIndex_ = -1;
    std::vector<double> beatTimes_;
    bool loaded_ = false;
};
