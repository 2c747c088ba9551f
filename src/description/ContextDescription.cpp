// describeInContext: clips, page synthesis, parameters per layout, presets, audio and the framework's controls.
#include "description/ContextDescription.h"

#include <stdexcept>

#include "description/AudioReactiveParams.h"
#include "description/FrameworkControls.h"
#include "description/PresetControls.h"
#include "description/XMLInputManager.h"
#include "description/XMLParameterManager.h"
#include "log/Logger.h"

namespace {

Logger& logger() { return Logger::getInstance(); }

// Every clip accepts RGBA only and refuses tiles, so each render gets whole images. The optional
// and mask flags are set only when asked for, which leaves the host defaults in place otherwise.
void defineClip(OFX::ImageEffectDescriptor& desc, const char* name, bool optional = false, bool mask = false) {
    OFX::ClipDescriptor* clip = desc.defineClip(name);
    clip->addSupportedComponent(OFX::ePixelComponentRGBA);
    clip->setSupportsTiles(false);
    if (optional) {
        clip->setOptional(true);
    }
    if (mask) {
        clip->setIsMask(true);
    }
}

// The two transition clips and the output are all required. The progress parameter uses the
// standard OFX name, so the host drives it across 0 to 1; for example, 0.5 is the halfway point.
void defineTransitionClipsAndParam(OFX::ImageEffectDescriptor& desc) {
    defineClip(desc, kOfxImageEffectTransitionSourceFromClipName);
    defineClip(desc, kOfxImageEffectTransitionSourceToClipName);
    defineClip(desc, kOfxImageEffectOutputClipName);

    OFX::DoubleParamDescriptor* transition = desc.defineDoubleParam(kOfxImageEffectTransitionParamName);
    transition->setLabels("Transition", "Transition", "Transition");
    transition->setHint("Transition progress (controlled by host)");
    transition->setDefault(0.0);
    transition->setRange(0.0, 1.0);
    transition->setDisplayRange(0.0, 1.0);
    transition->setDoubleType(OFX::eDoubleTypeScale);
}

// Returns whether an extra "Matte" clip was synthesized.
bool defineClips(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context, const XMLEffectDefinition& definition,
                 const HostCapabilities& caps) {
    // The clips come from the definition's inputs. If that fails, a fixed set of three clips is
    // defined (Source, Output and an optional mask) and false is returned, so no synthesized
    // Matte, Alpha Source choice or "Matte Input" router option follows.
    XMLInputManager inputs;
    if (!inputs.createInputs(definition, desc)) {
        logger().logMessage(LOG_ERROR, "XML clips failed, falling back to manual clips");
        defineClip(desc, "Source");
        defineClip(desc, kOfxImageEffectOutputClipName);
        defineClip(desc, "mask", true, true);
        return false;
    }
    // A Matte clip is synthesized only in the general context, only when the host caps ask for it,
    // and only when the definition has no input named "Matte". auxRouterExists repeats these
    // tests, so the clip and its router option always appear together.
    if (!caps.synthesizeMatteClip || context != OFX::eContextGeneral || definitionHasMatteInput(definition)) {
        return false;
    }
    // Unlike the clips made by defineClip, this one allows tiles and has no temporal access. It is
    // optional, so the host need not connect anything to it.
    OFX::ClipDescriptor* matte = desc.defineClip("Matte");
    matte->addSupportedComponent(OFX::ePixelComponentRGBA);
    matte->setTemporalClipAccess(false);
    matte->setSupportsTiles(true);
    matte->setOptional(true);
    logger().logMessage(LOG_INFO, "Synthesized Matte clip defined");
    return true;
}

// This group closes the paged layout. It holds Blend, a help button and, only when the caps ask
// for it, show_overlays. The caller adds the returned group to the Global page. The help button
// here is named "getHelp", while the legacy layout uses "tutorialsButton".
OFX::GroupParamDescriptor* defineBlendHelpGroup(OFX::ImageEffectDescriptor& desc, const HostCapabilities& caps) {
    OFX::GroupParamDescriptor* group = desc.defineGroupParam("blendHelpGroup");
    group->setLabels("Blend & Help", "Blend & Help", "Blend & Help");
    group->setOpen(true);
    group->setHint("Global blend and documentation");
    defineBlendParam(desc)->setParent(*group);
    OFX::PushButtonParamDescriptor* help = desc.definePushButtonParam("getHelp");
    help->setLabels("Tutorials & Documentation", "Tutorials & Documentation", "Tutorials & Documentation");
    help->setHint("View tutorials, guides, and documentation for this effect");
    help->setParent(*group);
    if (caps.showOverlaysToggle) {
        defineShowOverlaysParam(desc)->setParent(*group);
    }
    return group;
}

void describePageLayout(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context,
                        const XMLEffectDefinition& definition, const HostCapabilities& caps,
                        const std::string& definitionPath, PageMap& pageMap, bool audioReactive,
                        bool hasPremultiplyParam) {
    // The pages are created in this order: the definition's own pages, then Audio when enabled,
    // then Global.
    XMLParameterManager parameters(caps.richTextHints);
    ColumnCallback columnCallback;
    // On file-dialog hosts the preset group is put in place through this callback. The lambda
    // captures definition and definitionPath by reference, so it is valid only while this function
    // runs. The 1 it returns goes back to createAndOrganizeWithPages.
    if (caps.usesPresetFileDialogs) {
        columnCallback = [&definition, &definitionPath](OFX::ImageEffectDescriptor& d, OFX::PageParamDescriptor* page) {
            definePresetFileDialogColumn(d, page, definition, definitionPath);
            return 1;
        };
    }
    if (!parameters.createAndOrganizeWithPages(definition, desc, pageMap, columnCallback)) {
        throw std::runtime_error("Failed to create and organize parameters with pages");
    }

    if (audioReactive) {
        // The Audio page goes into pageMap under "Audio" before the audio parameters are created,
        // so it can be found both through the map and through the explicit page argument.
        OFX::PageParamDescriptor* audioPage = XMLParameterManager::createPage("Audio", desc);
        pageMap["Audio"] = audioPage;
        createAudioReactiveParams(desc, definition, pageMap, audioPage);
    }

    OFX::PageParamDescriptor* global = XMLParameterManager::createPage("Global", desc);
    pageMap["Global"] = global;

    // File-dialog hosts already define "factory_preset_list" inside the page-1 column. Calling
    // defineGlobalPagePresets as well would define that parameter name a second time.
    if (caps.usesPresetFileDialogs) {
        logger().logMessage(
            LOG_INFO,
            "  Presets live in column 1 of page 1 on this host (usesPresetFileDialogs); Global page carries none");
    } else {
        defineGlobalPagePresets(desc, global, definition, definitionPath);
    }

    // On file-dialog hosts the preset column has already put flush_cache in its group. It is
    // skipped here so the name is not defined twice.
    if (!definition.getAccumulationBuffers().empty() && !caps.usesPresetFileDialogs) {
        createAccumulationCacheControls(desc, global, nullptr);
    }

    global->addChild(*defineBlendHelpGroup(desc, caps));

    // Premultiply is added only when the definition declares neither "premultiply_output" nor
    // "_premultiply_output", and never in the transition context.
    if (!hasPremultiplyParam && context != OFX::eContextTransition) {
        OFX::GroupParamDescriptor* alphaMatte = defineAlphaMatteGroup(desc);
        global->addChild(*alphaMatte);
        definePremultiplyParam(desc)->setParent(*alphaMatte);
    }
}

void describeSinglePageLayout(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context,
                              const XMLEffectDefinition& definition, const HostCapabilities& caps,
                              const std::string& definitionPath, PageMap& pageMap, bool audioReactive,
                              bool hasPremultiplyParam, bool matteSynthesized) {
    // With no pages, the presets are defined before any of the definition's parameters. The
    // file-dialog column gets a null page, so it is attached to no page.
    if (caps.usesPresetFileDialogs) {
        definePresetFileDialogColumn(desc, nullptr, definition, definitionPath);
    } else {
        defineLegacyPresets(desc, caps.presetPrePop, definition, definitionPath);
    }

    // The same skip applies as in the paged layout: the file-dialog column already holds the reset
    // controls.
    if (!definition.getAccumulationBuffers().empty() && !caps.usesPresetFileDialogs) {
        createAccumulationCacheControls(desc, nullptr, nullptr);
    }

    XMLParameterManager parameters(caps.richTextHints);
    // createParameters must succeed before organizeUI runs. Either failure throws and ends the
    // whole description.
    if (!parameters.createParameters(definition, desc, pageMap)) {
        throw std::runtime_error("Failed to create parameters from XML");
    }
    if (!parameters.organizeUI(definition, desc, pageMap)) {
        throw std::runtime_error("Failed to organize UI from XML");
    }

    // A null page means the audio descriptors are not added to any page.
    if (audioReactive) {
        createAudioReactiveParams(desc, definition, pageMap, nullptr);
    }

    // This is computed once because it decides two things: whether the router is defined and which
    // Alpha Source hint is shown.
    const bool auxRouter = auxRouterExists(definition, caps, context);
    if (auxRouter) {
        defineAuxInputRouter(desc, definition, matteSynthesized);
    }

    // The group is needed either to hold the Alpha Source choice for a synthesized matte or to
    // hold premultiply. No matte is ever synthesized in the transition context, so there the group
    // appears only when premultiply needs it.
    if (matteSynthesized || (!hasPremultiplyParam && context != OFX::eContextTransition)) {
        OFX::GroupParamDescriptor* alphaMatte = defineAlphaMatteGroup(desc);
        if (matteSynthesized) {
            OFX::ChoiceParamDescriptor* source = desc.defineChoiceParam("_alpha_source");
            source->setLabels("Alpha Source", "Alpha Source", "Alpha Source");
            source->setHint(auxRouter ? "Matte = the Matte input. Color page: also set 'Use Input 2 As' to Matte Input."
                                      : "Matte = the Matte input (Input 2 on the Color page).");
            // The option order fixes the stored indices: 0 Auto (the default), 1 embedded alpha, 2
            // matte luminance, 3 opaque. Inserting an option here shifts the values of saved
            // projects.
            for (const char* option :
                 {"Auto", "Source's Embedded Alpha", "Matte Input's Luminance", "Opaque (Alpha = 1)"}) {
                source->appendOption(option);
            }
            source->setDefault(0);
            // Not animated, so one alpha source holds for the whole clip.
            source->setAnimates(false);
            source->setParent(*alphaMatte);
        }
        if (!hasPremultiplyParam) {
            definePremultiplyParam(desc)->setParent(*alphaMatte);
        }
    }

    // The legacy blend group is named "Global Blend", while the paged layout uses
    // "blendHelpGroup". This layout also defines no help button.
    OFX::GroupParamDescriptor* blendGroup = desc.defineGroupParam("Global Blend");
    blendGroup->setLabels("Global Blend", "Global Blend", "Global Blend");
    blendGroup->setOpen(true);
    blendGroup->setHint("Blend the effect with the original image");
    defineBlendParam(desc)->setParent(*blendGroup);
    if (caps.showOverlaysToggle) {
        defineShowOverlaysParam(desc)->setParent(*blendGroup);
    }
}

}  // namespace

void describeEffectInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context,
                             XMLEffectDefinition& definition, const HostCapabilities& caps,
                             const std::string& definitionPath) {
    logger().logMessage(LOG_INFO, "GenericEffectFactory::describeInContext called, context=%d",
                        static_cast<int>(context));
    PageMap pageMap;

    bool matteSynthesized = false;
    // The transition context defines its own three clips and never synthesizes a Matte clip, so
    // matteSynthesized stays false.
    if (context == OFX::eContextTransition) {
        defineTransitionClipsAndParam(desc);
    } else {
        matteSynthesized = defineClips(desc, context, definition, caps);
    }

    const std::string& host = caps.hostLabel;
    if (caps.supportsPages) {
        // This changes the definition, which is why it is taken non-const. It reserves 1 on
        // file-dialog hosts so that the preset column fits on page 1, and 0 otherwise.
        definition.synthesizeDefaultPages(caps.usesPresetFileDialogs ? 1 : 0);
    }
    // Pages are used only when the definition has pages, including ones just synthesized, and the
    // host supports them. A definition with pages on a host without page support falls back to the
    // single-page layout.
    const bool usePages = definition.hasUIPages() && caps.supportsPages;
    // Either spelling counts, so the framework never adds a second premultiply control next to the
    // definition's own.
    const bool hasPremultiplyParam =
        definition.hasParameter("premultiply_output") || definition.hasParameter("_premultiply_output");
    if (usePages) {
        logger().logMessage(LOG_INFO, "Using page layout for %s (%zu pages)", host.c_str(),
                            definition.getUIPages().size());
    } else if (definition.hasUIPages()) {
        logger().logMessage(LOG_INFO, "%s does not support pages — using legacy layout", host.c_str());
    } else {
        logger().logMessage(LOG_INFO, "Using legacy single-page layout");
    }

    // The factory drops the audio section on hosts without it; checked here too so both always agree.
    const bool audioReactive = definition.hasAudioReactive() && caps.supportsAudioReactive;

    // Both layouts throw std::runtime_error if the definition's parameters cannot be described.
    if (usePages) {
        describePageLayout(desc, context, definition, caps, definitionPath, pageMap, audioReactive,
                           hasPremultiplyParam);
    } else {
        describeSinglePageLayout(desc, context, definition, caps, definitionPath, pageMap, audioReactive,
                                 hasPremultiplyParam, matteSynthesized);
    }

    logger().logMessage(LOG_INFO, "✓ XML parameters created successfully");
    logger().logMessage(LOG_INFO, "GenericEffectFactory::describeInContext completed successfully");
}
