// "Did you mean" for names typed on the command line: parameters, clips, choice options, options.
#pragma once

#include <string>
#include <vector>

namespace ofxhost {

// " (did you mean 'x'?)" when one of `names` is a likely misspelling of `typed`; otherwise " (WHAT: a, b, ...)"
// listing them all, or "" when there are none.
std::string suggestName(const std::string& typed, const std::vector<std::string>& names, const std::string& what);

}  // namespace ofxhost
