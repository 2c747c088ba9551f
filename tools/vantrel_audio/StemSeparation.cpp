// Finding demucs and its model files, running it without a shell, and swapping its stems into place.
#include "tools/vantrel_audio/StemSeparation.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/ChildProcess.h"
#include "tools/vantrel_audio/ChildSignals.h"

// The process environment that offlineEnvironment copies for the demucs child.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The model names and files demucs publishes for its two separation models.
const std::vector<StemModel>& stemModels() {
    // Built once on first call and never changed, so the pointers findStemModel returns stay valid
    // for the rest of the program. The number of checkpoints also sets how many progress bars
    // separateStems expects: four for htdemucs_ft and one for htdemucs_6s.
    static const std::vector<StemModel> models = {
        {"htdemucs_6s",
         {"drums", "bass", "other", "vocals", "guitar", "piano"},
         {"5c90dfd2-34c22ccb.th"},
         "models--adefossez--HTDemucs-6s",
         {"htdemucs_6s.yaml", "5c90dfd2.safetensors"}},
        {"htdemucs_ft",
         {"drums", "bass", "other", "vocals"},
         {"f7e0c4bc-ba3fe64a.th", "d12395a8-e57c48e6.th", "92cfc3b6-ef3bcb9c.th", "04573f0d-f3cf25b2.th"},
         "models--adefossez--HTDemucs-ft",
         {"htdemucs_ft.yaml", "f7e0c4bc.safetensors", "d12395a8.safetensors", "92cfc3b6.safetensors",
          "04573f0d.safetensors"}},
    };
    return models;
}

// Compared against the lowercased extension, so "Drums.WAV" still counts as a stem.
const char* const kStemExtensions[] = {".wav", ".flac", ".mp3", ".ogg"};

// An unset variable and one set to an empty value both give "", so callers treat them the same.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// If HOME is also unset this gives "/.cache".
std::string cacheHome() {
    if (!env("XDG_CACHE_HOME").empty()) return env("XDG_CACHE_HOME");
    return env("HOME") + "/.cache";
}

// Where torch.hub keeps downloaded checkpoints.
std::string torchCheckpointFolder() {
    // A non-empty TORCH_HOME wins; otherwise the torch folder under the cache home is used.
    const std::string torchHome = env("TORCH_HOME").empty() ? cacheHome() + "/torch" : env("TORCH_HOME");
    return torchHome + "/hub/checkpoints";
}

// Where huggingface_hub keeps downloaded repositories.
std::string huggingFaceCache() {
    // The order is HF_HUB_CACHE as it stands, then HF_HOME with "/hub" appended, then the default
    // under the cache home.
    if (!env("HF_HUB_CACHE").empty()) return env("HF_HUB_CACHE");
    if (!env("HF_HOME").empty()) return env("HF_HOME") + "/hub";
    return cacheHome() + "/huggingface/hub";
}

bool isNonEmptyFile(const fs::path& path) {
    std::error_code ec;
    // With an error code, file_size returns the largest uintmax_t on failure, which is above zero,
    // so the final !ec check is what rejects that case.
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

// Every checkpoint file must be present and non-empty, all in the same folder.
bool modelInTorchCache(const StemModel& model) {
    const fs::path folder = torchCheckpointFolder();
    return std::all_of(model.checkpoints.begin(), model.checkpoints.end(),
                       [&](const std::string& file) { return isNonEmptyFile(folder / file); });
}

// One snapshot must hold all of hubFiles; files scattered across several snapshots do not count.
// If the snapshots folder is missing, the iterator sets ec and is at its end, so the loop is
// skipped and the result is false.
bool modelInHuggingFaceCache(const StemModel& model) {
    std::error_code ec;
    for (const fs::directory_entry& snapshot :
         fs::directory_iterator(fs::path(huggingFaceCache()) / model.hubRepository / "snapshots", ec)) {
        if (std::all_of(model.hubFiles.begin(), model.hubFiles.end(),
                        [&](const std::string& file) { return isNonEmptyFile(snapshot.path() / file); }))
            return true;
    }
    return false;
}

std::string lower(std::string text) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool isStemFile(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    // Hidden names such as ".DS_Store" and anything that is not a regular file are rejected before
    // the extension is checked.
    if (name.empty() || name[0] == '.' || !entry.is_regular_file()) return false;
    // "mix" is the name the analysis gives the whole sound.
    if (entry.path().stem() == "mix") return false;
    const std::string ext = lower(entry.path().extension().string());
    return std::find(std::begin(kStemExtensions), std::end(kStemExtensions), ext) != std::end(kStemExtensions);
}

// demucs's progress bars print "NN%|"; the last one in a piece of output is the newest.
int lastPercent(const std::string& text) {
    // Only the last '%' is examined. For "45%|" the scan walks back over "45" and returns 45. A
    // '%' with no digits before it, or with more than three, gives -1, and "250%" is capped at
    // 100.
    const size_t percent = text.rfind('%');
    if (percent == std::string::npos || percent == 0) return -1;
    size_t start = percent;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
    if (start == percent || percent - start > 3) return -1;
    return std::min(100, std::stoi(text.substr(start, percent - start)));
}

// The child runs offline: a missing file must fail instead of starting a download.
std::vector<std::string> offlineEnvironment() {
    // Any inherited HF_HUB_OFFLINE entry is dropped, so the forced "=1" appended below is the only
    // one the child sees.
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("HF_HUB_OFFLINE=", 0) != 0) entries.push_back(entry);
    }
    entries.push_back("HF_HUB_OFFLINE=1");
    return entries;
}

struct ScratchFolder {
    std::string path;
    // Removes the scratch tree on every exit from separateStems, including a throw. After a
    // success only the emptied scratch folder is left to remove.
    ~ScratchFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Puts the new folder where the old one was; the old one is removed only once the new one is in place.
void replaceFolder(const fs::path& fresh, const fs::path& target) {
    std::error_code ec;
    fs::path retired;
    if (fs::exists(target, ec)) {
        // For ".../song_stems/htdemucs_ft" this becomes
        // ".../song_stems/.htdemucs_ft.replaced-<pid>". The leading dot hides it from isStemFile
        // and newestModelFolder, and a leftover folder of that name is removed first.
        retired = target.parent_path() / ("." + target.filename().string() + ".replaced-" + std::to_string(getpid()));
        fs::remove_all(retired, ec);
        fs::rename(target, retired, ec);
        if (ec) throw std::runtime_error("cannot move the old stems in " + target.string() + " aside: " + ec.message());
    }
    fs::rename(fresh, target, ec);
    if (ec) {
        std::error_code ignored;
        // Puts the old stems back, so a failed swap leaves the previous folder where it was.
        if (!retired.empty()) fs::rename(retired, target, ignored);
        throw std::runtime_error("cannot put the new stems in " + target.string() + ": " + ec.message());
    }
    if (!retired.empty()) fs::remove_all(retired, ec);
}

}  // namespace

const StemModel* findStemModel(const std::string& name) {
    for (const StemModel& model : stemModels())
        if (model.name == name) return &model;
    return nullptr;
}

std::string knownStemModelNames() {
    std::string names;
    // Gives "htdemucs_6s or htdemucs_ft" for the table above.
    for (const StemModel& model : stemModels()) names += (names.empty() ? "" : " or ") + model.name;
    return names;
}

std::string stemFolder(const std::string& soundPath) {
    const fs::path sound(soundPath);
    // "/music/song.wav" gives "/music/song_stems". A bare "song.wav" gives the relative
    // "song_stems".
    return (sound.parent_path() / (sound.stem().string() + "_stems")).string();
}

void checkDemucsReady(const StemModel& model) {
    const std::string download = "run 'demucs -n " + model.name + " ANY_SOUND_FILE' once while online to download";
    // Checks that demucs exists before the model files, so a missing install is reported first.
    if (findExecutable("demucs").empty())
        throw std::runtime_error("stem separation needs demucs, which is not installed: install it with 'pip install "
                                 "demucs' (Python 3.10 or newer) so that demucs is on PATH, then " +
                                 download + " the model");
    if (modelInTorchCache(model) || modelInHuggingFaceCache(model)) return;
    std::string files;
    for (const std::string& f : model.checkpoints) files += (files.empty() ? "" : ", ") + f;
    throw std::runtime_error("the demucs model " + model.name + " is not downloaded: " + files + " is not in " +
                             torchCheckpointFolder() + " and the model is not in " + huggingFaceCache() + "/" +
                             model.hubRepository + "; " + download + " it");
}

void separateStems(const std::string& soundPath, const StemModel& model, const std::function<void(double)>& progress) {
    const fs::path folder = stemFolder(soundPath);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw std::runtime_error("cannot create the stem folder " + folder.string() + ": " + ec.message());
    // The scratch folder sits inside the stem folder, so the later rename stays on one filesystem.
    // mkdtemp rewrites the XXXXXX in place through the writable buffer.
    std::string pattern = (folder / ".separating-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a scratch folder in " + folder.string() + ": " + strerror(errno));
    ScratchFolder scratch{pattern};

    // The "{stem}.{ext}" pattern makes demucs write files such as drums.wav directly under the
    // scratch folder's model subfolder, where listStemFiles looks for them.
    const std::vector<std::string> argv = {
        findExecutable("demucs"),        "-n", model.name, "-o", scratch.path, "--filename", "{stem}.{ext}",
        fs::absolute(soundPath).string()};
    const std::vector<std::string> environment = offlineEnvironment();
    ChildProcess demucs;
    std::string error;
    if (!demucs.start(argv, ChildProcess::StderrMode::Merge, &error, &environment))
        throw std::runtime_error("cannot start demucs: " + error);
    const StoppableChild stoppable(demucs.pid());

    // A bag of models shows one progress bar per model.
    const double bars = static_cast<double>(std::max<size_t>(1, model.checkpoints.size()));
    int barsDone = 0, lastBar = -1;
    std::string lastMessage;
    std::string line;
    while (demucs.readLine(line) == ChildProcess::ReadResult::Line) {
        const int percent = lastPercent(line);
        if (percent >= 0) {
            // A percentage lower than the last one means the next model's bar has started.
            // barsDone is capped at bars minus one. For example, the second of four bars at 50%
            // reports (1 + 0.5) / 4 = 0.375.
            if (percent < lastBar && barsDone + 1 < bars) ++barsDone;
            lastBar = percent;
            progress(std::min(1.0, (barsDone + percent / 100.0) / bars));
            continue;
        }
        const size_t text = line.find_first_not_of(" \t\r");
        // Non-blank lines without a percentage are kept so a failure can quote demucs's last
        // message.
        if (text != std::string::npos) lastMessage = line.substr(text);
    }
    // Called only after the output has been read to its end.
    const int status = demucs.wait();
    if (status != 0)
        throw std::runtime_error("demucs failed (exit status " + std::to_string(status) + ")" +
                                 (lastMessage.empty() ? "" : ": " + lastMessage));

    const fs::path produced = fs::path(scratch.path) / model.name;
    // Checked before the swap, so an empty result never replaces existing stems.
    if (listStemFiles(produced.string(), model.sources).empty())
        throw std::runtime_error("demucs finished but wrote no stems into " + produced.string());
    replaceFolder(produced, folder / model.name);
}

std::vector<std::string> listStemFiles(const std::string& folder, const std::vector<std::string>& preferredOrder) {
    std::vector<fs::path> files;
    std::error_code ec;
    // A missing or unreadable folder sets ec and leaves the list empty.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
        if (isStemFile(entry)) files.push_back(entry.path());
    auto rank = [&](const fs::path& p) {
        const auto it = std::find(preferredOrder.begin(), preferredOrder.end(), p.stem().string());
        // A name not in preferredOrder ranks at preferredOrder.size(), after every listed stem.
        // With sources drums, bass and files zz.wav, bass.wav, drums.wav, the order becomes drums,
        // bass, zz. Equal ranks fall back to the file name.
        return static_cast<size_t>(it - preferredOrder.begin());
    };
    std::sort(files.begin(), files.end(), [&](const fs::path& a, const fs::path& b) {
        return std::make_pair(rank(a), a.filename().string()) < std::make_pair(rank(b), b.filename().string());
    });
    std::vector<std::string> out;
    for (const fs::path& p : files) out.push_back(p.string());
    return out;
}

std::string newestModelFolder(const std::string& soundPath) {
    std::string newest;
    fs::file_time_type newestTime = fs::file_time_type::min();
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(stemFolder(soundPath), ec)) {
        const std::string name = entry.path().filename().string();
        // Hidden folders, including scratch and retired ones, are skipped.
        if (name.empty() || name[0] == '.' || !entry.is_directory()) continue;
        for (const std::string& file : listStemFiles(entry.path().string(), {})) {
            const fs::file_time_type t = fs::last_write_time(file, ec);
            // The folder holding the single most recently written stem wins. On equal times the
            // first folder seen is kept. If the stem folder is missing, the result is empty.
            if (!ec && t > newestTime) newestTime = t, newest = entry.path().string();
        }
    }
    return newest;
}
