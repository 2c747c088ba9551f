// Framework controls shared by both layouts; the instance reads them back by these names.
#include "description/FrameworkControls.h"

#include <algorithm>
#include <string>

#include "log/Logger.h"

namespace {

void setAllLabels(OFX::ParamDescriptor& param, const std::string& label) { param.setLabels(label, label, label); }

}  // namespace

// A group takes precedence over a page. When both are null, the two parameters are defined but
// attached to nothing, as the single-page layout does.
void createAccumulationCacheControls(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor* page,
                                     OFX::GroupParamDescriptor* group) {
    OFX::PushButtonParamDescriptor* button = desc.definePushButtonParam("flush_cache");
    setAllLabels(*button, "Reset Accumulation");
    button->setHint("Reset accumulated state. Useful after scrubbing on hosts that fill the cache with "
                    "non-monotonic frame ranges, which breaks accumulation/feedback effects.");

    // Bumped by the button so hosts see a changed state and drop their cached frames.
    OFX::IntParamDescriptor* counter = desc.defineIntParam("_flush_cache_counter");
    // The counter's label is a single space, so it shows no visible text.
    setAllLabels(*counter, " ");
    // The counter is secret, disabled and not animated, so only code changes it and it holds one
    // value for the whole clip.
    counter->setRange(0, 999999);
    counter->setDefault(0);
    counter->setAnimates(false);
    counter->setIsSecret(true);
    counter->setEnabled(false);

    for (OFX::ParamDescriptor* param :
         {static_cast<OFX::ParamDescriptor*>(button), static_cast<OFX::ParamDescriptor*>(counter)}) {
        if (group != nullptr) {
            param->setParent(*group);
        } else if (page != nullptr) {
            page->addChild(*param);
        }
    }
    Logger::getInstance().logMessage(LOG_INFO, "✓ Reset Accumulation control added (accumulation buffers present)");
}

bool definitionHasMatteInput(const XMLEffectDefinition& definition) {
    const auto& inputs = definition.getInputs();
    // The match is exact and case-sensitive: "matte" or "Matte_1" does not count.
    return std::any_of(inputs.begin(), inputs.end(), [](const InputDef& input) { return input.name == "Matte"; });
}

// The first input is treated as the main source and every later one as auxiliary. For example,
// inputs Source and Mask give 1 auxiliary input, so no router. If the host also synthesizes a
// Matte, that makes 2, and the router appears.
bool auxRouterExists(const XMLEffectDefinition& definition, const HostCapabilities& caps, OFX::ContextEnum context) {
    if (!caps.mayCapAuxInputs || context != OFX::eContextGeneral || definition.getInputs().empty()) {
        return false;
    }
    size_t auxInputs = definition.getInputs().size() - 1;
    // This mirrors the conditions defineClips uses to synthesize a Matte; the context was already
    // checked above.
    if (caps.synthesizeMatteClip && !definitionHasMatteInput(definition)) {
        ++auxInputs;
    }
    return auxInputs >= 2;
}

OFX::DoubleParamDescriptor* defineBlendParam(OFX::ImageEffectDescriptor& desc) {
    OFX::DoubleParamDescriptor* blend = desc.defineDoubleParam("Blend");
    setAllLabels(*blend, "Blend");
    blend->setHint("Amount of effect to apply (0.0 = original image, 1.0 = full effect)");
    // The range is 0 to 1 with a default of 1 (full effect). Each increment step moves 1%.
    blend->setRange(0.0, 1.0);
    blend->setDisplayRange(0.0, 1.0);
    blend->setDefault(1.0);
    blend->setIncrement(0.01);
    return blend;
}

OFX::BooleanParamDescriptor* defineShowOverlaysParam(OFX::ImageEffectDescriptor& desc) {
    OFX::BooleanParamDescriptor* show = desc.defineBooleanParam("show_overlays");
    setAllLabels(*show, "Show Overlays");
    show->setHint("Show or hide interactive overlays in the viewport");
    show->setDefault(true);
    return show;
}

OFX::BooleanParamDescriptor* definePremultiplyParam(OFX::ImageEffectDescriptor& desc) {
    OFX::BooleanParamDescriptor* premultiply = desc.defineBooleanParam("_premultiply_output");
    setAllLabels(*premultiply, "Premultiply Output");
    premultiply->setHint("ON for merge-node workflows.");
    premultiply->setDefault(false);
    // Not animated, so the output stays either premultiplied or not for the whole clip.
    premultiply->setAnimates(false);
    return premultiply;
}

OFX::GroupParamDescriptor* defineAlphaMatteGroup(OFX::ImageEffectDescriptor& desc) {
    OFX::GroupParamDescriptor* group = desc.defineGroupParam("_grp_alpha_matte");
    setAllLabels(*group, "Alpha / Matte");
    group->setOpen(false);
    group->setHint("What is used as alpha, and how it's output.");
    return group;
}

void defineAuxInputRouter(OFX::ImageEffectDescriptor& desc, const XMLEffectDefinition& definition,
                          bool matteSynthesized) {
    OFX::GroupParamDescriptor* group = desc.defineGroupParam("_grp_aux_routing");
    setAllLabels(*group, "Resolve Color Page: Input 2 Routing");
    group->setOpen(false);
    group->setHint("Color page has only 1 extra input (Input 2). In Fusion, use the default.");

    // The options are: index 0 "None", then each input after the first with underscores turned
    // into spaces, then "Matte Input" last when synthesized. For example, inputs Source, Noise_Tex
    // and Mask plus a Matte give None, Noise Tex, Mask, Matte Input.
    OFX::ChoiceParamDescriptor* feeds = desc.defineChoiceParam("_aux_input2_feeds");
    setAllLabels(*feeds, "Use Input 2 As");
    feeds->setHint("'None' = all aux inputs off. In Fusion, use the default.");
    feeds->appendOption("None");
    const auto& inputs = definition.getInputs();
    for (size_t i = 1; i < inputs.size(); ++i) {
        std::string label = inputs[i].name;
        std::replace(label.begin(), label.end(), '_', ' ');
        feeds->appendOption(label);
    }
    if (matteSynthesized) {
        feeds->appendOption("Matte Input");
    }
    // Default 1 selects the first auxiliary option. This index always exists because
    // auxRouterExists requires at least 2 auxiliary inputs.
    feeds->setDefault(1);
    feeds->setParent(*group);
    // The logged count leaves out a synthesized Matte.
    Logger::getInstance().logMessage(LOG_INFO, "✓ Aux routing selector added (%zu aux inputs)",
                                     inputs.empty() ? size_t{0} : inputs.size() - 1);
}
