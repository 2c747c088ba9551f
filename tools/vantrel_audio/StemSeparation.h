// Stem separation with demucs as a child process, and the stem folder beside the sound file.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct StemModel {
    std::string name;                      // demucs's model name
    std::vector<std::string> sources;      // the stems it writes, in demucs's order
    std::vector<std::string> checkpoints;  // its files in the torch hub cache
    std::string hubRepository;             // its folder in the Hugging Face cache
    std::vector<std::string> hubFiles;     // and the files in one snapshot of it
};

// Null for a model the tool does not know.
const StemModel* findStemModel(const std::string& name);
std::string knownStemModelNames();

// The stems of "/music/song.wav" live in "/music/song_stems/<model>/<stem>.wav".
std::string stemFolder(const std::string& soundPath);

// Throws std::runtime_error saying what is missing and how to get it when demucs is not on PATH or the
// model's files are not in its caches, so a separation never starts a download.
void checkDemucsReady(const StemModel& model);

// Runs demucs on the sound into a scratch folder and, once it succeeds, puts its stems in place of the
// model's stem folder. progress receives the fraction done (0..1). Throws std::runtime_error on failure,
// leaving the previous stems untouched.
void separateStems(const std::string& soundPath, const StemModel& model, const std::function<void(double)>& progress);

// The sound files in a stem folder, the model's stems first in its order, then any others by name.
std::vector<std::string> listStemFiles(const std::string& folder, const std::vector<std::string>& preferredOrder);

// The model folder under the stem folder whose stems are newest; empty when there is none.
std::string newestModelFolder(const std::string& soundPath);
