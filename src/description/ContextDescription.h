// What the effect tells the host for one context: clips, the definition's parameters and the framework's controls.
#pragma once

#include <string>

#include "definition/XMLEffectDefinition.h"
#include "ofx/support/HostCapabilities.h"
#include "ofx/support/OfxSupport.h"

// The whole of the factory's describeInContext. May synthesize pages into the definition on paged hosts
// (a second call finds them placed). Throws std::runtime_error when the parameters cannot be described;
// the caller logs and rethrows. definitionPath names the bundle whose factory presets are listed.
void describeEffectInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context,
                             XMLEffectDefinition& definition, const HostCapabilities& caps,
                             const std::string& definitionPath);
