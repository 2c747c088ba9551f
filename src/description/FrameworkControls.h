// The framework's own controls that every effect gets: accumulation reset, blend, help, overlays, alpha/matte, aux routing.
#pragma once

#include "definition/XMLEffectDefinition.h"
#include "ofx/support/HostCapabilities.h"
#include "ofx/support/OfxSupport.h"

// "flush_cache" and its hidden counter, under the group if given, else on the page if given.
void createAccumulationCacheControls(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor* page,
                                     OFX::GroupParamDescriptor* group);

// Whether the general context gets the "_aux_input2_feeds" selector on this host.
bool auxRouterExists(const XMLEffectDefinition& definition, const HostCapabilities& caps, OFX::ContextEnum context);

// Whether the definition declares its own "Matte" input (then none is synthesized).
bool definitionHasMatteInput(const XMLEffectDefinition& definition);

// The global "Blend" slider.
OFX::DoubleParamDescriptor* defineBlendParam(OFX::ImageEffectDescriptor& desc);
// "show_overlays", on by default.
OFX::BooleanParamDescriptor* defineShowOverlaysParam(OFX::ImageEffectDescriptor& desc);
// "_premultiply_output", off by default.
OFX::BooleanParamDescriptor* definePremultiplyParam(OFX::ImageEffectDescriptor& desc);
// The closed "_grp_alpha_matte" group, empty.
OFX::GroupParamDescriptor* defineAlphaMatteGroup(OFX::ImageEffectDescriptor& desc);
// "_grp_aux_routing" with "_aux_input2_feeds": None, each auxiliary input, and Matte Input when synthesized.
void defineAuxInputRouter(OFX::ImageEffectDescriptor& desc, const XMLEffectDefinition& definition,
                          bool matteSynthesized);
