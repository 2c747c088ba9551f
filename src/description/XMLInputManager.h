// Turns the definition's inputs into OFX clip descriptors, then the output clip.
#pragma once

#include "definition/XMLEffectDefinition.h"
#include "ofx/support/OfxSupport.h"

class XMLInputManager {
public:
    // Every input clip in document order, then "Output". False (logged) when any clip fails;
    // clips defined before the failure stay defined.
    bool createInputs(const XMLEffectDefinition& definition, OFX::ImageEffectDescriptor& desc);
    // Null (logged) when the host gives no descriptor or refuses a setting.
    OFX::ClipDescriptor* createClip(const InputDef& input, OFX::ImageEffectDescriptor& desc);

    // An explicit is_mask wins; otherwise names that say "mask" or "matte" are masks.
    static bool isMaskInput(const InputDef& input);
};
