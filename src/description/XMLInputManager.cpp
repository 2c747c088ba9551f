// Clip descriptors from the definition's inputs; failures are logged and reported, never thrown.
#include "description/XMLInputManager.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string>
#include <vector>

#include "log/Logger.h"

// is_mask is read as three-valued: any negative value means unset and falls through to the name
// test, while 0 or 1 decides outright. An input named "Matte" with is_mask 0 is therefore not a
// mask.
bool XMLInputManager::isMaskInput(const InputDef& input) {
    if (input.is_mask >= 0) {
        return input.is_mask == 1;
    }
    // The name is lowercased on a copy so "Mask" and "MATTE" also match. Casting through unsigned
    // char keeps std::tolower defined for bytes above 127.
    std::string lower = input.name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // This is a substring test, so names such as "unmasked" or "matteBlend" count as masks too.
    return lower.find("mask") != std::string::npos || lower.find("matte") != std::string::npos;
}

OFX::ClipDescriptor* XMLInputManager::createClip(const InputDef& input, OFX::ImageEffectDescriptor& desc) {
    Logger& log = Logger::getInstance();
    try {
        // Any exception from the host calls below is caught and turned into a null return, so
        // callers only ever see null on failure.
        OFX::ClipDescriptor* clip = desc.defineClip(input.name);
        if (clip == nullptr) {
            log.logMessage(LOG_ERROR, "XMLInputManager: ERROR - defineClip returned null for '%s'", input.name.c_str());
            return nullptr;
        }
        // Each input clip gets the same settings: RGBA only, no temporal access and tiles allowed.
        // Only optional and mask status come from the definition.
        clip->addSupportedComponent(OFX::ePixelComponentRGBA);
        clip->setTemporalClipAccess(false);
        clip->setSupportsTiles(true);
        clip->setOptional(input.optional);
        clip->setIsMask(isMaskInput(input));
        return clip;
    } catch (const std::exception& e) {
        log.logMessage(LOG_ERROR, "XMLInputManager: EXCEPTION in createClip for '%s': %s", input.name.c_str(),
                       e.what());
    } catch (...) {
        log.logMessage(LOG_ERROR, "XMLInputManager: UNKNOWN EXCEPTION in createClip for '%s'", input.name.c_str());
    }
    return nullptr;
}

bool XMLInputManager::createInputs(const XMLEffectDefinition& definition, OFX::ImageEffectDescriptor& desc) {
    Logger& log = Logger::getInstance();
    try {
        // The inputs are copied and walked in definition order, which is the order the clips are
        // defined in.
        const std::vector<InputDef> inputs = definition.getInputs();
        log.logMessage(LOG_DEBUG, "[DEBUG] XMLInputManager: Creating %d input clips from XML",
                       static_cast<int>(inputs.size()));
        for (const InputDef& input : inputs) {
            // The loop stops at the first failed clip. The clips before it stay defined and the
            // output clip is never defined.
            if (createClip(input, desc) == nullptr) {
                log.logMessage(LOG_ERROR, "XMLInputManager: ERROR - createClip returned null for '%s'",
                               input.name.c_str());
                return false;
            }
        }
        // The output clip is defined only after every input succeeded. It is given RGBA and tiles,
        // but no optional or mask setting.
        OFX::ClipDescriptor* output = desc.defineClip(kOfxImageEffectOutputClipName);
        if (output == nullptr) {
            log.logMessage(LOG_ERROR, "XMLInputManager: ERROR - output clip creation returned null");
            return false;
        }
        output->addSupportedComponent(OFX::ePixelComponentRGBA);
        output->setSupportsTiles(true);
        log.logMessage(LOG_INFO, "✓ XML clips created successfully!");
        return true;
    } catch (const std::exception& e) {
        log.logMessage(LOG_ERROR, "XMLInputManager: EXCEPTION in createInputs: %s", e.what());
    } catch (...) {
        log.logMessage(LOG_ERROR, "XMLInputManager: UNKNOWN EXCEPTION in createInputs");
    }
    return false;
}
