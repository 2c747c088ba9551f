// vantrel_audio: analyses a sound file (and optionally its stems) and writes the analysis the effect reads.
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/AudioSidecarFormat.h"
#include "tools/vantrel_audio/AnalysisDocument.h"
#include "tools/vantrel_audio/AudioAnalysis.h"
#include "tools/vantrel_audio/ChildSignals.h"
#include "tools/vantrel_audio/CommandLine.h"
#include "tools/vantrel_audio/Progress.h"
#include "tools/vantrel_audio/SoundDecoder.h"
#include "tools/vantrel_audio/StemSeparation.h"

namespace fs = std::filesystem;

namespace {

// Separation takes minutes against the analysis's seconds; its share of the progress bar says so.
constexpr int kSeparationSteps = 20;
// Decoding and analysing each sound.
constexpr int kStepsPerSound = 2;

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// True when the analysis exists and was written after the stem file last changed.
bool isNewer(const std::string& analysis, const std::string& stem) {
    struct stat a, s;
    if (stat(analysis.c_str(), &a) != 0 || stat(stem.c_str(), &s) != 0) return false;
    if (a.st_mtim.tv_sec != s.st_mtim.tv_sec) return a.st_mtim.tv_sec > s.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec > s.st_mtim.tv_nsec;
}

// A model name from the command line becomes a folder name: it must not climb out of the stem folder.
std::string checkedFolderName(const std::string& name) {
    if (name == "." || name == ".." || name.find('/') != std::string::npos)
        throw UsageError("'" + name + "' is not a model name");
    return name;
}

SoundAnalysis analyseFile(const std::string& path, Progress& progress) {
    DecodedSound sound = decodeSound(path);
    progress.advance();
    SoundAnalysis analysis = analyseSound(sound.samples, sound.sampleRate);
    progress.advance();
    return analysis;
}

// Each stem's own analysis is kept beside it, so a later incremental run can reuse it.
NamedAnalysis analyseStem(const std::string& path, bool incremental, Progress& progress) {
    const std::string name = fs::path(path).stem().string();
    const std::string analysisPath = sidecar::companionPath(path);
    if (incremental && isNewer(analysisPath, path)) {
        if (std::optional<SoundAnalysis> kept = readSoundAnalysis(analysisPath)) {
            progress.advance(kStepsPerSound);
            return {name, std::move(*kept)};
        }
    }
    SoundAnalysis analysis = analyseFile(path, progress);
    writeAnalysisFile(analysisPath, analysisDocumentText(fileName(path), analysis, {}));
    return {name, std::move(analysis)};
}

void run(const ToolOptions& options) {
    const std::string input = fs::absolute(options.input).lexically_normal().string();
    const std::string output =
        options.output.empty() ? sidecar::companionPath(input) : fs::absolute(options.output).string();
    if (sameFile(input, output)) throw UsageError("the output path is the sound file itself: " + output);

    const StemModel* model = nullptr;
    if (options.stems) {
        model = findStemModel(options.model);
        if (!model) throw UsageError("unknown stem model '" + options.model + "': use " + knownStemModelNames());
        // Before anything else, so a missing demucs or model fails at once.
        checkDemucsReady(*model);
    }

    std::string stemDir;
    std::vector<std::string> stemFiles;
    std::vector<std::string> stemOrder;
    if (options.analyzeStems && !options.stems) {
        stemDir = options.model.empty() ? newestModelFolder(input)
                                        : stemFolder(input) + "/" + checkedFolderName(options.model);
        if (const StemModel* known = findStemModel(fs::path(stemDir).filename().string())) stemOrder = known->sources;
        if (!stemDir.empty()) stemFiles = listStemFiles(stemDir, stemOrder);
        if (stemFiles.empty())
            throw std::runtime_error("no stems to analyse in " + (stemDir.empty() ? stemFolder(input) : stemDir) +
                                     ": separate them first with --stems");
    }

    const int stemCount = model ? static_cast<int>(model->sources.size()) : static_cast<int>(stemFiles.size());
    Progress progress(kStepsPerSound * (1 + stemCount) + (model ? kSeparationSteps : 0) + 1);

    const SoundAnalysis mix = analyseFile(input, progress);

    if (model) {
        const int start = progress.current();
        separateStems(input, *model,
                      [&](double done) { progress.reach(start + static_cast<int>(done * kSeparationSteps)); });
        progress.reach(start + kSeparationSteps);
        stemFiles = listStemFiles(stemFolder(input) + "/" + model->name, model->sources);
    }

    std::vector<NamedAnalysis> stems;
    for (const std::string& file : stemFiles) stems.push_back(analyseStem(file, options.incremental, progress));

    writeAnalysisFile(output, analysisDocumentText(fileName(input), mix, stems));
    progress.reach(progress.total());
    std::printf("Wrote %s\n", output.c_str());
}

// The reason on one line, for readers that take the last line of the output.
void reportFailure(const std::string& reason) {
    std::string line = reason;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR: %s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    forwardStopSignalsToChildren();
    try {
        const ToolOptions options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            std::fputs(usageText(), stdout);
            return 0;
        }
        run(options);
        return 0;
    } catch (const UsageError& e) {
        reportFailure(e.what());
        return 2;
    } catch (const std::exception& e) {
        reportFailure(e.what());
        return 1;
    }
}
