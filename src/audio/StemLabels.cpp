// Stem labels and colour indexes for the audio monitor.
#include "audio/StemLabels.h"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace {

constexpr const char* kToolPrefix = "TOVX_";
constexpr std::size_t kToolPrefixLength = 5;

bool hasToolPrefix(const std::string& name) {
    // Needs at least one character after "TOVX_", so the bare text "TOVX_" is treated as an
    // ordinary name.
    return name.size() >= kToolPrefixLength + 1 && name.compare(0, kToolPrefixLength, kToolPrefix) == 0;
}

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Upper-cased characters of text into out, at most room of them, then a terminating zero.
void copyUpper(const std::string& text, char* out, std::size_t room) {
    std::size_t n = 0;
    for (; n < room && n < text.size(); ++n) out[n] = upper(text[n]);
    // The terminator goes at out[n] with n at most room, so out must hold room + 1 characters.
    out[n] = '\0';
}

}  // namespace

int stemNameToColorIndex(const std::string& fullName) {
    // The prefix is stripped before the lookup, so "TOVX_drums" gets the drums index 1.
    const std::string name = hasToolPrefix(fullName) ? fullName.substr(kToolPrefixLength) : fullName;
    static const char* const known[] = {"mix",    "drums", "bass",    "vocals", "guitar",     "piano",
                                        "other",  "synth", "strings", "wind",   "percussion", "background_vocals",
                                        "effects"};
    for (int i = 0; i < static_cast<int>(sizeof known / sizeof known[0]); ++i)
        if (name == known[i]) return i;
    // Each char is sign-extended first, so bytes above 127 add negative values. The sum wraps
    // modulo 2^32, and its low two bits pick an index from 13 to 16.
    std::uint32_t h = 0;
    for (char c : name)
        h = h * 31u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    return 13 + static_cast<int>(h & 3u);
}

void makeStemLabel(const std::string& name, char label[6]) {
    // "TOVX_vocals" becomes "T_VOC": the first prefix letter, an underscore, then three upper-case
    // characters, with the terminator at label[5].
    if (hasToolPrefix(name)) {
        label[0] = kToolPrefix[0];
        label[1] = '_';
        copyUpper(name.substr(kToolPrefixLength), label + 2, 3);
        return;
    }
    // "guitar" becomes "GUITA".
    copyUpper(name, label, 5);
}

void makeStemDisplayName(const std::string& name, char text[8]) {
    copyUpper(hasToolPrefix(name) ? name.substr(kToolPrefixLength) : name, text, 7);
}
