// The audio-analysis file format shared by the analysis tool and the effect: the QSB1 container and the companion path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kernels/audio_channels.h"

namespace sidecar {

constexpr std::array<const char*, kAnalysisChannelCount> knownOrder() {
    std::array<const char*, kAnalysisChannelCount> names{};
    for (int c = 0; c < kAudioChannelCount; ++c)
        if (kAudioChannels[c].kind == kAnalysisChannel)
            names[static_cast<std::size_t>(analysisColumnOf(c))] = kAudioChannels[c].fileName;
    return names;
}

// The JSON document's identification and its channel columns in their fixed order, the channel table's analysis
// channels.
constexpr const char* kAnalysisFormatName = "vantrel_vfx_audio_analysis";
constexpr const char* kAnalysisFormatVersion = "1.0";
constexpr std::array<const char*, kAnalysisChannelCount> kKnownOrder = knownOrder();
constexpr const char* kCompanionExtension = ".vantrel_audio";

constexpr size_t kHeaderSize = 32;
constexpr uint16_t kSupportedFormatVersion = 1;
constexpr std::array<char, 4> kMagic = {'Q', 'S', 'B', '1'};
// Keeps the payload from reading as plain text; a constant of the file format that every reader and writer
// shares, not a secret.
constexpr std::array<uint8_t, 16> kObscureKey = {0x5a, 0x17, 0xc3, 0x8e, 0x21, 0xf4, 0x6b, 0x90,
                                                 0x3d, 0xa2, 0x7f, 0x05, 0xe8, 0x4c, 0xb1, 0x96};

enum class QsbMode : uint8_t { Plain = 0, Compressed = 1 };

// XORs byte i with key byte (i mod 16); applying it twice restores the data.
void xorInPlace(uint8_t* data, size_t size);
void xorInPlace(std::string& bytes);

bool isQsbMagic(const std::string& bytes);
uint16_t readU16LE(const uint8_t* p);
uint32_t readU32LE(const uint8_t* p);

// Unwraps a whole container file (the caller has checked the magic) into the JSON text; false with the
// reason in error when the header, length, checksum, mode or compressed stream is wrong.
bool decodeQsbPayload(const std::string& file, std::string& json, std::string& error);

// The container bytes for a JSON text; Compressed deflates and then scrambles it.
std::string encodeQsbContainer(const std::string& json, QsbMode mode);

// Reads a file whole, in binary; false with the reason in error.
bool readEntireFile(const std::string& path, std::string& bytes, std::string& error);

// The analysis file for a sound file: the extension of its file name replaced by ".vantrel_audio".
// A dot in a folder name is no extension, so a name without one gets the extension appended.
std::string companionPath(const std::string& soundPath);

}  // namespace sidecar
