// Decoding a sound file into mono samples: libsndfile for what it reads, ffmpeg for AAC, M4A and WMA.
#pragma once

#include <string>
#include <vector>

struct DecodedSound {
    std::vector<float> samples;  // the channels averaged
    double sampleRate = 0;
};

// Throws std::runtime_error with a one-line reason for a missing, empty, damaged or truncated file.
DecodedSound decodeSound(const std::string& path);
