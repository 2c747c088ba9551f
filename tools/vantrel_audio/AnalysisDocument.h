// The analysis document: the mix alone (frames as one array) or with its stems (frames by stem name).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/vantrel_audio/AudioAnalysis.h"

struct NamedAnalysis {
    std::string name;
    SoundAnalysis analysis;
};

// The JSON text; sourceFile is the analysed sound's file name. With stems the mix is listed first as "mix".
std::string analysisDocumentText(const std::string& sourceFile, const SoundAnalysis& mix,
                                 const std::vector<NamedAnalysis>& stems);

// Writes the text as a compressed container, or as plain JSON when the path ends in ".json". An existing
// file is replaced only by a complete new one. Throws std::runtime_error with the reason.
void writeAnalysisFile(const std::string& path, const std::string& jsonText);

// An analysis of a single sound that this tool wrote earlier; empty when the file is missing, damaged or
// was made with other channels or another rate.
std::optional<SoundAnalysis> readSoundAnalysis(const std::string& path);
