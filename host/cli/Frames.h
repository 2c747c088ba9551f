// Frame lists for sequence renders ("1-100", "1-100:5", "10,3,4,20") and per-frame file names from patterns
// ("plate.####.exr", "plate.%04d.exr").
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace ofxhost {

// One begin/end sequence of the render: frames first, first + step, ... up to last. A single frame is a run of
// one; a list item "A-B[:STEP]" is one run rendered in order.
struct FrameRun {
    int first = 0;
    int last = 0;
    int step = 1;
    std::vector<int> frames() const;
};

constexpr int kMaxFrameNumber = 100000000;
constexpr long kMaxFrameCount = 1000000;

// Throws std::invalid_argument with a one-line message naming what is wrong.
std::vector<FrameRun> parseFrames(const std::string& text);

// Whether the file name (the part after the last '/') holds a frame token: a run of '#' or %d / %0Nd.
bool hasFramePattern(const std::string& path);
// The last frame token of the file name replaced by the frame number, zero-padded to the token's width as
// printf pads (%04d of -3 is "-003"); a path without a token comes back unchanged.
std::string frameFileName(const std::string& pattern, int frame);

}  // namespace ofxhost
