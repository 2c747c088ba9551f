// The audio-reactive controls of a definition that declares routing slots.
#pragma once

#include "definition/XMLEffectDefinition.h"
#include "description/XMLParameterManager.h"
#include "ofx/support/OfxSupport.h"

// Global audio controls, tap tracks and one route per slot; only a status line and a download button
// when the analysis tool is not installed. Every descriptor is also added to the page when one is given.
// Nothing when the definition declares no slots.
void createAudioReactiveParams(OFX::ImageEffectDescriptor& desc, const XMLEffectDefinition& definition, PageMap& pages,
                               OFX::PageParamDescriptor* page);
