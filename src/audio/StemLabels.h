// How the audio monitor names and colours a stem: a short upper-case label and a colour index.
#pragma once

#include <string>

// Known stem names get their own colour (mix 0, drums 1 ... effects 12); any other name one of 13 to 16 by a hash.
int stemNameToColorIndex(const std::string& name);

// At most five characters, upper case, into a zero-terminated buffer of six; "TOVX_" names start with "T_".
void makeStemLabel(const std::string& name, char label[6]);

// The name without a leading "TOVX_" (names of six characters or more), its first seven characters upper
// case, into a zero-terminated buffer of eight.
void makeStemDisplayName(const std::string& name, char text[8]);
