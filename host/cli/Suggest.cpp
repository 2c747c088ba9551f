// Edit distance over lower-cased names: a typo, a swapped pair or a different case is close; a new word is not.
#include "host/cli/Suggest.h"

#include <algorithm>
#include <cctype>

namespace ofxhost {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Optimal string alignment distance: insertions, deletions, substitutions and adjacent swaps.
std::size_t distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string suggestName(const std::string& typed, const std::vector<std::string>& names, const std::string& what) {
    if (names.empty()) return "";
    const std::string wanted = lower(typed);
    // About one slip in four letters, at least one and at most three.
    const std::size_t allowed = std::clamp<std::size_t>(wanted.size() / 4, 1, 3);
    std::size_t best = allowed + 1;
    std::string closest;
    for (const std::string& name : names) {
        const std::string candidate = lower(name);
        std::size_t d = distance(wanted, candidate);
        // A name that starts with what was typed ("blur" for "blur_radius") is a likely target too.
        if (wanted.size() >= 3 && candidate.compare(0, wanted.size(), wanted) == 0) d = std::min(d, allowed);
        if (d < best) {
            best = d;
            closest = name;
        }
    }
    if (!closest.empty()) return " (did you mean '" + closest + "'?)";
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    return " (" + what + ": " + list + ")";
}

}  // namespace ofxhost
