// The PNG and EXR codecs behind the image file functions: bytes in memory to RGBA floats and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/images/Image.h"

namespace ofxhost {

bool looksLikePng(const std::uint8_t* data, std::size_t size);
bool looksLikeExr(const std::uint8_t* data, std::size_t size);

// Each decoder throws ImageFileError with a reason (without the file name) and returns rows top first, as files
// store them.
FloatImage decodePng(const std::uint8_t* data, std::size_t size);
FloatImage decodeExr(const std::uint8_t* data, std::size_t size);

// `image` rows are top first. PNG: 8-bit RGBA, rounded and clamped; EXR: 32-bit float RGBA, zip compressed.
std::vector<std::uint8_t> encodePng(const FloatImage& image);
std::vector<std::uint8_t> encodeExr(const FloatImage& image);

// 0..1 to 0..255, rounded; out-of-range values clamp and NaN becomes 0.
std::uint8_t toByte(float v);

// Refuses sizes beyond the documented limits, before anything is allocated for them.
void checkImageSize(long long width, long long height);

}  // namespace ofxhost
