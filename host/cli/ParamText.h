// Setting a parameter from command-line text, the way an artist types a value.
#pragma once

#include <string>

#include "host/ParamStore.h"

namespace ofxhost {

// Numbers for double/int, true/false/1/0 for booleans, an option index or label for choices,
// comma-separated components for 2-D/3-D/colour, text for strings; throws HostError when the
// text does not fit the parameter's kind.
void setParamFromText(Param& param, const std::string& text, double time);
// The same text as a key at `time`; booleans and choices hold until the next key, numbers interpolate.
void setParamKeyFromText(Param& param, const std::string& text, double time);

}  // namespace ofxhost
