// decodeSound: libsndfile with checks for damage it does not report, or ffmpeg as a child process.
#include "tools/vantrel_audio/SoundDecoder.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/ChildProcess.h"
#include "tools/vantrel_audio/ChildSignals.h"

namespace {

// ffmpeg resamples to this rate and mixes down to mono for us.
constexpr int kFfmpegSampleRate = 44100;
// Vorbis's longest block, in sample frames.
constexpr sf_count_t kLargestVorbisBlock = 8192;

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string lowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

[[noreturn]] void fail(const std::string& reason) { throw std::runtime_error(reason); }

uint32_t u32le(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The first bytes of a file, as many as there are up to n.
std::string fileHead(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string head(n, '\0');
    in.read(head.data(), static_cast<std::streamsize>(n));
    head.resize(static_cast<size_t>(in.gcount()));
    return head;
}

// Whether a file that no decoder took starts like a sound file at all: its container's or stream's signature.
bool startsLikeSound(const std::string& head) {
    const auto startsWith = [&](const char* magic, size_t at = 0) {
        return head.size() >= at + std::strlen(magic) && head.compare(at, std::strlen(magic), magic) == 0;
    };
    const auto byte = [&](size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0u; };
    return startsWith("RIFF") || startsWith("RF64") || startsWith("FORM") || startsWith("fLaC") || startsWith("OggS") ||
           startsWith("ID3") || startsWith(".snd") || startsWith("caff") || startsWith("wvpk") || startsWith("MAC ") ||
           startsWith("#!AMR") || startsWith("ftyp", 4) ||
           startsWith("\x30\x26\xb2\x75\x8e\x66\xcf\x11") ||  // ASF (WMA)
           (byte(0) == 0xff && (byte(1) & 0xe0) == 0xe0);     // an MPEG or ADTS frame
}

[[noreturn]] void failNotAudio(const std::string& path) { fail(fileName(path) + " is not an audio file"); }

// The Ogg page checksum: CRC-32 with the polynomial 0x04c11db7, not reflected, starting from zero.
uint32_t oggChecksum(uint32_t crc, const unsigned char* data, size_t size) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xff];
    return crc;
}

// A finished Ogg stream ends with a page flagged end-of-stream. libsndfile takes the length of a cut-off file
// from its last surviving page, so a cut-off download would pass for a shorter song: the last complete page
// (the one nearest the end whose checksum holds) must carry the flag.
bool oggEndsWithoutEndOfStream(const std::string& path) {
    // Two of the largest pages: a cut may leave most of one behind the last complete page.
    constexpr std::streamoff kLargestPage = 27 + 255 + 255 * 255;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    const std::streamoff start = std::max<std::streamoff>(0, size - 2 * kLargestPage);
    std::vector<unsigned char> tail(static_cast<size_t>(size - start));
    in.seekg(start);
    if (!in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(tail.size()))) return true;
    for (size_t at = tail.size() < 27 ? 0 : tail.size() - 27 + 1; at-- > 0;) {
        const unsigned char* page = tail.data() + at;
        if (std::memcmp(page, "OggS", 4) != 0 || page[4] != 0) continue;
        const size_t segments = page[26];
        if (at + 27 + segments > tail.size()) continue;
        size_t length = 27 + segments;
        for (size_t k = 0; k < segments; ++k) length += page[27 + k];
        if (at + length > tail.size()) continue;
        // The checksum covers the page with its own field read as zero.
        static const unsigned char kZeros[4] = {};
        uint32_t crc = oggChecksum(0, page, 22);
        crc = oggChecksum(crc, kZeros, 4);
        crc = oggChecksum(crc, page + 26, length - 26);
        if (crc != u32le(page + 22)) continue;
        return (page[5] & 0x04) == 0;
    }
    return true;
}

// libsndfile's decoders (mpg123 among them) print notes and warnings of their own on the standard error; the
// tool says what is wrong in its own words, so their chatter is kept off the terminal while a file is decoded.
class QuietStandardError {
public:
    QuietStandardError() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStandardError() {
        std::fflush(stderr);
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_ = -1;
};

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
    const QuietStandardError quiet;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        if (!startsLikeSound(fileHead(path, 16))) failNotAudio(path);
        std::string reason = sf_strerror(nullptr);
        // libsndfile's word for a format it does not recognise speaks of pipes; the file was checked to be a file.
        if (reason.find("possibly a pipe") != std::string::npos) reason = "its format is not recognised";
        fail("cannot read " + fileName(path) + ": " + reason + " (the file is damaged, cut short or not a sound file)");
    }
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
    const int container = info.format & SF_FORMAT_TYPEMASK;
    if (container == SF_FORMAT_OGG && oggEndsWithoutEndOfStream(path))
        fail(fileName(path) + " is cut short: its last page does not end the stream");
    // MP3 lengths can be estimates. An Ogg file's length comes from its last page, which encoders may count up to
    // a block past the last decoded sample. Every other format states its exact length.
    const sf_count_t tolerance = container == SF_FORMAT_MPEG  ? info.frames / 50 + 4608
                                 : container == SF_FORMAT_OGG ? kLargestVorbisBlock
                                                              : 0;
    if (info.frames > 0 && info.frames < SF_COUNT_MAX && read + tolerance < info.frames)
        fail(fileName(path) + " is cut short: it announces " + std::to_string(info.frames) +
             " sample frames but holds " + std::to_string(read));
    if (container == SF_FORMAT_WAV && wavDataRunsPastEnd(path))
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
    if (status != 0 && !startsLikeSound(fileHead(path, 16))) failNotAudio(path);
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
