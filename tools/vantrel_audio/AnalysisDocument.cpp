// Building, writing and reading back analysis documents with nlohmann-json and the shared container codec.
#include "tools/vantrel_audio/AnalysisDocument.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "audio/AudioSidecarFormat.h"
#include "platform/AtomicFile.h"

namespace {

using Json = nlohmann::ordered_json;

// Four decimals are far below what a modulation can show and keep the text small. Dividing by the
// scale (not multiplying by its inverse) gives the double nearest the decimal, which prints short.
double rounded(double v, double scale) { return std::round(v * scale) / scale; }

// One row per frame, each value rounded to four decimals; e.g. 0.123456 becomes 0.1235.
Json frameArray(const std::vector<AnalysisFrame>& frames) {
    Json out = Json::array();
    for (const AnalysisFrame& f : frames) {
        Json row = Json::array();
        for (float v : f) row.push_back(rounded(v, 1e4));
        out.push_back(std::move(row));
    }
    return out;
}

bool endsWithJson(const std::string& path) {
    if (path.size() < 5) return false;
    std::string tail = path.substr(path.size() - 5);
    // The cast to unsigned char keeps std::tolower defined for bytes above 127; the comparison
    // ignores case, so "OUT.JSON" counts.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".json";
}

}  // namespace

std::string analysisDocumentText(const std::string& sourceFile, const SoundAnalysis& mix,
                                 const std::vector<NamedAnalysis>& stems) {
    // ordered_json keeps keys in insertion order, so the text lists them in the order they are set
    // here.
    Json doc;
    doc["format"] = sidecar::kAnalysisFormatName;
    doc["version"] = sidecar::kAnalysisFormatVersion;
    doc["metadata"] = {{"source_file", sourceFile}};
    doc["timing"] = {{"analysis_rate", kAnalysisRate},
                     {"duration_seconds", rounded(mix.durationSeconds, 1e6)},
                     {"total_frames", mix.frames.size()}};
    doc["channel_order"] = sidecar::kKnownOrder;
    Json names = Json::array({"mix"});
    for (const NamedAnalysis& stem : stems) names.push_back(stem.name);
    doc["stems"] = names;
    // Without stems frames is a single array, with stems an object keyed by "mix" and each stem
    // name; a stem named "mix" would overwrite the mix's entry.
    if (stems.empty()) {
        doc["frames"] = frameArray(mix.frames);
    } else {
        Json byStem = Json::object();
        byStem["mix"] = frameArray(mix.frames);
        for (const NamedAnalysis& stem : stems) byStem[stem.name] = frameArray(stem.analysis.frames);
        doc["frames"] = std::move(byStem);
    }
    Json beats = Json::array();
    for (double t : mix.beatTimes) beats.push_back(rounded(t, 1e4));
    doc["beat_times"] = std::move(beats);
    return doc.dump();
}

void writeAnalysisFile(const std::string& path, const std::string& jsonText) {
    const std::string bytes =
        endsWithJson(path) ? jsonText + "\n" : sidecar::encodeQsbContainer(jsonText, sidecar::QsbMode::Compressed);
    std::string error;
    if (!writeFileAtomically(path, bytes, &error)) throw std::runtime_error("cannot write " + path + ": " + error);
}

std::optional<SoundAnalysis> readSoundAnalysis(const std::string& path) {
    std::string bytes, text, error;
    if (!sidecar::readEntireFile(path, bytes, error)) return std::nullopt;
    // Only the container magic selects decoding; any other bytes are taken as JSON text.
    if (sidecar::isQsbMagic(bytes)) {
        if (!sidecar::decodeQsbPayload(bytes, text, error)) return std::nullopt;
    } else {
        text.swap(bytes);
    }
    // With exceptions turned off, malformed text yields a discarded value rather than throwing,
    // and the is_object test below rejects it.
    const Json doc = Json::parse(text, nullptr, false);
    try {
        if (!doc.is_object() || doc.value("format", "") != sidecar::kAnalysisFormatName) return std::nullopt;
        // Exact comparison, because the writer stores kAnalysisRate itself.
        if (doc.at("timing").at("analysis_rate").get<double>() != kAnalysisRate) return std::nullopt;
        const Json& order = doc.at("channel_order");
        if (order.size() != kChannelCount) return std::nullopt;
        for (size_t c = 0; c < kChannelCount; ++c)
            if (order[c].get<std::string>() != sidecar::kKnownOrder[c]) return std::nullopt;
        SoundAnalysis analysis;
        analysis.durationSeconds = doc.at("timing").at("duration_seconds").get<double>();
        // Each row must hold exactly kChannelCount numbers; a row of another length rejects the
        // whole file.
        for (const Json& row : doc.at("frames")) {
            if (row.size() != kChannelCount) return std::nullopt;
            AnalysisFrame frame;
            for (size_t c = 0; c < kChannelCount; ++c) frame[c] = row[c].get<float>();
            analysis.frames.push_back(frame);
        }
        for (const Json& t : doc.at("beat_times")) analysis.beatTimes.push_back(t.get<double>());
        if (analysis.frames.empty()) return std::nullopt;
        return analysis;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}
