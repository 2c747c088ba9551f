// Parsing frame lists and expanding frame-numbered file names, without handing user text to printf.
#include "host/cli/Frames.h"

#include <cerrno>
#include <cstdlib>

namespace ofxhost {

namespace {

// strtol reads base 10. An empty piece, trailing characters, overflow reported through errno, or a
// value outside ±kMaxFrameNumber all throw, and the message quotes the whole --frames text rather
// than just the piece.
int parseFrame(const std::string& piece, const std::string& whole) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(piece.c_str(), &end, 10);
    if (piece.empty() || *end != '\0' || errno != 0 || v < -kMaxFrameNumber || v > kMaxFrameNumber)
        throw std::invalid_argument("--frames expects whole frame numbers from -" + std::to_string(kMaxFrameNumber) +
                                    " to " + std::to_string(kMaxFrameNumber) + " as A-B, A-B:STEP or A,B,C, got '" +
                                    whole + "'");
    return static_cast<int>(v);
}

// A frame token in the file name: where it starts, how long it is and how wide the number is (0: unpadded).
struct Token {
    std::size_t at = std::string::npos;
    std::size_t length = 0;
    int width = 0;
};

// Scans only the file name after the last '/'. Each token found replaces the previous one, so the
// last token wins: in "a##b%03d" the result is %03d with width 3.
Token findToken(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    Token last;
    for (std::size_t i = nameStart; i < path.size(); ++i) {
        if (path[i] == '#') {
            std::size_t j = i;
            while (j < path.size() && path[j] == '#') ++j;
            // A run of '#' pads to its own length, so "####" gives width 4.
            last = {i, j - i, static_cast<int>(j - i)};
            i = j - 1;
        } else if (path[i] == '%') {
            std::size_t j = i + 1;
            int width = 0;
            const bool zero = j < path.size() && path[j] == '0';
            if (zero) ++j;
            // The cap of 100 stops long digit runs from overflowing width. A token wider than 32
            // is not recognised and stays literal, and "%4d" without the 0 flag counts as unpadded
            // (width 0).
            while (j < path.size() && path[j] >= '0' && path[j] <= '9' && width < 100)
                width = width * 10 + (path[j++] - '0');
            if (j < path.size() && path[j] == 'd' && width <= 32) {
                last = {i, j + 1 - i, zero ? width : 0};
                // Setting i to j makes the loop's ++i resume after the 'd'; the '#' branch uses j
                // - 1 for the same reason.
                i = j;
            }
        }
    }
    return last;
}

}  // namespace

std::vector<int> FrameRun::frames() const {
    std::vector<int> list;
    // Stops at the last frame that does not pass last, so 1-10:4 gives 1, 5 and 9.
    for (long f = first; f <= last; f += step) list.push_back(static_cast<int>(f));
    return list;
}

std::vector<FrameRun> parseFrames(const std::string& text) {
    std::vector<FrameRun> runs;
    long count = 0;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        FrameRun run;
        // A minus after the first character separates a range ("-5--1" is -5 to -1).
        const auto dash = item.find('-', 1);
        // With no range separator the item is a single frame, so "5" and "-5" are each a run of
        // one.
        if (dash == std::string::npos) {
            run.first = run.last = parseFrame(item, text);
        } else {
            // The colon is searched only after the dash, so a STEP can only follow a complete
            // range.
            const auto colon = item.find(':', dash);
            run.first = parseFrame(item.substr(0, dash), text);
            run.last = parseFrame(
                item.substr(dash + 1, colon == std::string::npos ? std::string::npos : colon - dash - 1), text);
            if (colon != std::string::npos) run.step = parseFrame(item.substr(colon + 1), text);
            if (run.last < run.first || run.step < 1)
                throw std::invalid_argument("--frames expects A-B with A at most B and a STEP of at least 1, got '" +
                                            text + "'");
        }
        // Counts across all runs: 1-100:5 adds 99 / 5 + 1 = 20 frames (1, 6, ... 96).
        count += (static_cast<long>(run.last) - run.first) / run.step + 1;
        // The total is checked after each item, so an oversized list fails before the remaining
        // items are parsed.
        if (count > kMaxFrameCount)
            throw std::invalid_argument("--frames asks for more than " + std::to_string(kMaxFrameCount) + " frames");
        runs.push_back(run);
        // A trailing comma leaves an empty item, which parseFrame rejects.
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return runs;
}

bool hasFramePattern(const std::string& path) { return findToken(path).at != std::string::npos; }

std::string frameFileName(const std::string& pattern, int frame) {
    const Token token = findToken(pattern);
    if (token.at == std::string::npos) return pattern;
    const bool negative = frame < 0;
    std::string digits = std::to_string(negative ? -static_cast<long>(frame) : static_cast<long>(frame));
    // The minus sign counts toward the width, as in printf. With "##" and -3, width is 1, so "3"
    // stays unpadded and the result is "-3".
    const int width = token.width - (negative ? 1 : 0);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    // Only the last token is replaced; any earlier '#' runs or %d stay in the name literally.
    return pattern.substr(0, token.at) + (negative ? "-" : "") + digits + pattern.substr(token.at + token.length);
}

}  // namespace ofxhost
