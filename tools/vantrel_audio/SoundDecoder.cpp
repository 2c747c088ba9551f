// decodeSound: libsndfile with checks for damage it does not report, or ffmpeg as a child process.
#include "tools/vantrel_audio/SoundDecoder.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/ChildProcess.h"
#include "tools/vantrel_audio/ChildSignals.h"

namespace {

// ffmpeg resamples to this rate and mixes down to mono for us.
constexpr int kFfmpegSampleRate = 44100;

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string lowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

[[noreturn]] void fail(const std::string& reason) { throw std::runtime_error(reason); }

uint32_t u32le(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// libsndfile quietly shortens a WAV whose data chunk runs past the end of the file; a cut-off download
// must not pass for a shorter song, so the chunk sizes are checked here.
bool wavDataRunsPastEnd(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char riff[12];
    if (!in.read(reinterpret_cast<char*>(riff), sizeof riff)) return false;
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return false;
    in.seekg(0, std::ios::end);
    const uint64_t fileSize = static_cast<uint64_t>(in.tellg());
    uint64_t offset = 12;
    while (offset + 8 <= fileSize) {
        unsigned char chunk[8];
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in.read(reinterpret_cast<char*>(chunk), sizeof chunk)) return false;
        const uint64_t size = u32le(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            // 0 and 0xffffffff mark a stream written without knowing its length.
            return size != 0 && size != 0xffffffffu && offset + 8 + size > fileSize;
        }
        offset += 8 + size + (size & 1);
    }
    return false;
}

DecodedSound decodeWithSndfile(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        fail("cannot read " + fileName(path) + ": " + sf_strerror(nullptr) +
             " (the file is damaged, cut short or not a sound file)");
    struct Closer {
        SNDFILE* f;
        ~Closer() { sf_close(f); }
    } closer{file};
    if (info.channels <= 0 || info.samplerate <= 0)
        fail("cannot read " + fileName(path) + ": no channels or no sample rate");

    DecodedSound sound;
    sound.sampleRate = info.samplerate;
    if (info.frames > 0 && info.frames < SF_COUNT_MAX) sound.samples.reserve(static_cast<size_t>(info.frames));
    const int channels = info.channels;
    std::vector<float> block(static_cast<size_t>(8192) * channels);
    sf_count_t got;
    while ((got = sf_readf_float(file, block.data(), 8192)) > 0) {
        for (sf_count_t i = 0; i < got; ++i) {
            const float* frame = block.data() + i * channels;
            float sum = 0;
            for (int c = 0; c < channels; ++c) sum += frame[c];
            sound.samples.push_back(sum / channels);
        }
    }
    if (sf_error(file) != SF_ERR_NO_ERROR)
        fail("cannot decode " + fileName(path) + ": " + sf_strerror(file) + " (the file is damaged or cut short)");

    const auto read = static_cast<sf_count_t>(sound.samples.size());
    // MP3 lengths can be estimates; every other format states its exact length.
    const bool mpeg = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    const sf_count_t tolerance = mpeg ? info.frames / 50 + 4608 : 0;
    if (info.frames > 0 && info.frames < SF_COUNT_MAX && read + tolerance < info.frames)
        fail(fileName(path) + " is cut short: it announces " + std::to_string(info.frames) +
             " sample frames but holds " + std::to_string(read));
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && wavDataRunsPastEnd(path))
        fail(fileName(path) + " is cut short: its sample data ends before the length its header announces");
    return sound;
}

DecodedSound decodeWithFfmpeg(const std::string& path) {
    const std::string ffmpeg = findExecutable("ffmpeg");
    if (ffmpeg.empty())
        fail("cannot decode " + fileName(path) +
             ": AAC, M4A and WMA files are decoded by ffmpeg, which is not installed (install it with "
             "'sudo apt-get install ffmpeg', or convert the file to WAV or FLAC)");
    // "file:" keeps ffmpeg from reading a protocol or a device out of an unusual file name.
    const std::string source = "file:" + std::filesystem::absolute(path).string();
    ChildProcess child;
    std::string error;
    if (!child.start({ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-i", source, "-vn", "-ac", "1", "-ar",
                      std::to_string(kFfmpegSampleRate), "-f", "f32le", "pipe:1"},
                     ChildProcess::StderrMode::Discard, &error))
        fail("cannot decode " + fileName(path) + ": " + error);
    const StoppableChild stoppable(child.pid());
    const std::string bytes = child.readAll();
    const int status = child.wait();
    if (status != 0)
        fail("cannot decode " + fileName(path) + ": ffmpeg failed with exit status " + std::to_string(status) +
             " (the file is damaged or not a sound file)");

    DecodedSound sound;
    sound.sampleRate = kFfmpegSampleRate;
    sound.samples.resize(bytes.size() / sizeof(float));
    std::memcpy(sound.samples.data(), bytes.data(), sound.samples.size() * sizeof(float));
    return sound;
}

}  // namespace

DecodedSound decodeSound(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) fail("sound file not found: " + path);
    if (!S_ISREG(st.st_mode)) fail("not a sound file: " + path);
    if (st.st_size == 0) fail(fileName(path) + " is empty (0 bytes)");

    const std::string ext = lowerExtension(path);
    DecodedSound sound =
        (ext == ".aac" || ext == ".m4a" || ext == ".wma") ? decodeWithFfmpeg(path) : decodeWithSndfile(path);
    if (sound.samples.empty()) fail(fileName(path) + " holds no audio");
    for (float& s : sound.samples)
        if (!std::isfinite(s)) s = 0;  // a float file may carry NaN or infinity; they would poison every channel
    return sound;
}
