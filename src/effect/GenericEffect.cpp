// The effect instance: construction, lazy parameter handles, value reads, change dispatch, identity and matte state.
#include "effect/GenericEffect.h"

#include <cmath>
#include <stdexcept>

#include "definition/EmbeddedDefinition.h"
#include "log/Logger.h"
#include "platform/UrlOpener.h"
#include "presets/EffectPresetHandler.h"
#include "presets/PresetManager.h"

namespace gpu = tovx::gpu;

namespace {

// Every log line in this file goes through this one shared logger, so the debug level that
// construct sets from the definition applies to all of them.
Logger& logger() { return Logger::getInstance(); }

// Where the documentation buttons lead.
constexpr const char* kDocumentationUrl = "https://docs.vantrelvfx.com/velmoran-lens-blur";
// Used by openAudioToolInstallPage only when the install page in the bundle cannot be found or
// opened.
constexpr const char* kAudioToolDownloadUrl = "https://docs.vantrelvfx.com/vantrel-audio";

}  // namespace

// Takes the text after the last forward or back slash, so both path styles work: "a/b/Blur.xml"
// gives "Blur", and a path with no slash is used whole.
std::string GenericEffect::deriveBundleName(const std::string& definitionPath) {
    const std::size_t slash = definitionPath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? definitionPath : definitionPath.substr(slash + 1);
    // The size check keeps a bare ".xml" as it is: "x.xml" becomes "x", but ".xml" stays ".xml".
    // The match is case-sensitive, so ".XML" is kept.
    if (name.size() >= 5 && name.compare(name.size() - 4, 4, ".xml") == 0) name.erase(name.size() - 4);
    return name;
}

// Answers from the definition and host alone, before any instance exists, so description and
// instance code can agree on whether the router is declared.
bool GenericEffect::auxRouterExists(const XMLEffectDefinition& definition, const HostCapabilities& host,
                                    OFX::ContextEnum context) {
    // No router outside the general context, on hosts that do not allow capping aux inputs, or
    // when the definition declares no inputs.
    if (!host.mayCapAuxInputs || context != OFX::eContextGeneral || definition.getInputs().empty()) return false;
    bool hasMatteInput = false;
    for (const InputDef& input : definition.getInputs()) hasMatteInput = hasMatteInput || input.name == "Matte";
    // Every declared input after the first counts as auxiliary, and a host-synthesized matte adds
    // one more when the definition has no Matte input of its own. For example, Source and Extra
    // plus a synthesized matte give 1 + 1 = 2, so the router exists; Source alone with it gives
    // only 1.
    std::size_t aux = definition.getInputs().size() - 1;
    if (host.synthesizeMatteClip && !hasMatteInput) ++aux;
    return aux >= 2;
}

GenericEffect::GenericEffect(OfxImageEffectHandle handle, const std::string& definitionPath)
    : GenericEffect(handle, definitionPath, tovx::embeddedDefinitionXML()) {}

// audio_ takes a reference to definition_ while it is still unparsed. The definition is only
// filled in by construct in the body.
GenericEffect::GenericEffect(OfxImageEffectHandle handle, const std::string& definitionPath, const char* definitionXML)
    : OFX::ImageEffect(handle), definitionPath_(definitionPath), bundleName_(deriveBundleName(definitionPath)),
      hostCaps_(HostCapabilities::detect()), audio_(static_cast<tovx::AudioTarget&>(*this), definition_) {
    construct(definitionXML);
}

void GenericEffect::construct(const char* definitionXML) {
    logger().logMessage(LOG_DEBUG, "GenericEffect constructor: %s", definitionPath_.c_str());
    // A parse failure throws out of the constructor. The clip and parameter fetches below catch
    // and log their own errors instead.
    if (!definition_.parseFromEmbeddedXML(definitionXML)) throw std::runtime_error("Failed to parse embedded XML");
    logger().logMessage(LOG_INFO, "Loaded XML from embedded binary (release build)");

    // Audio reactivity is switched off in this instance's own copy of the definition. Every later
    // hasAudioReactive check (parameter fetch, change dispatch, dropdown healing) then skips the
    // audio paths.
    if (!hostCaps_.supportsAudioReactive && definition_.hasAudioReactive()) {
        logger().logMessage(LOG_ERROR,
                            "AUDIO REACTIVE SUPPRESSED (instance): host '%s' has supportsAudioReactive=false",
                            hostCaps_.hostName.c_str());
        definition_.disableAudioReactive();
    }
    // The level "none" leaves the logger's current level unchanged instead of setting it.
    if (definition_.getDebugLevel() != "none") logger().setDebugLevel(definition_.getDebugLevel());
    logger().logMessage(LOG_DEBUG, "XML debug level: %s", definition_.getDebugLevel().c_str());

    try {
        const bool transitionContext = getContext() == OFX::eContextTransition;
        logger().logMessage(LOG_INFO, "Effect instantiation context: %s (XML says transition=%s)",
                            transitionContext ? "TRANSITION" : "FILTER/GENERAL",
                            definition_.isTransition() ? "yes" : "no");
        std::lock_guard<std::mutex> lock(paramMapMutex_);
        // A transition instance uses the fixed clips SourceFrom and SourceTo and the host's
        // Transition parameter instead of the declared inputs. Each fetch fails on its own, so a
        // missing clip does not stop the parameter fetch.
        if (transitionContext) {
            try {
                OFX::Clip* from = fetchClip("SourceFrom");
                OFX::Clip* to = fetchClip("SourceTo");
                clips_["SourceFrom"] = from;
                clips_["SourceTo"] = to;
                logger().logMessage(LOG_INFO, "Fetched transition clips: SourceFrom, SourceTo");
            } catch (const std::exception& e) {
                logger().logMessage(LOG_ERROR, "Failed to fetch transition clips: %s", e.what());
            }
            try {
                // If this fetch fails, transitionParam_ stays null and getTransitionProgress
                // reports 0 for every time.
                transitionParam_ = fetchDoubleParam("Transition");
                logger().logMessage(LOG_INFO, "Fetched host Transition parameter");
            } catch (const std::exception& e) {
                logger().logMessage(LOG_ERROR, "Failed to fetch Transition param: %s", e.what());
            }
        } else {
            if (definition_.isTransition()) {
                logger().logMessage(LOG_ERROR,
                                    "WARNING: Effect is defined as transition but host instantiated as filter! Apply "
                                    "from Transitions bin, not Effects.");
            }
            // Each declared input is looked up by its own name. A throwing or null fetch only
            // leaves that input out of clips_, so later lookups have to cope with its absence.
            for (const InputDef& input : definition_.getInputs()) {
                try {
                    OFX::Clip* clip = fetchClip(input.name);
                    if (clip) clips_[input.name] = clip;
                } catch (const std::exception& e) {
                    logger().logMessage(LOG_ERROR, "Failed to fetch clip %s: %s", input.name.c_str(), e.what());
                }
            }
        }
        try {
            // The output clip goes under the key "output", which the log below subtracts. For
            // example, two fetched inputs plus the output log as 2.
            OFX::Clip* output = fetchClip(kOfxImageEffectOutputClipName);
            if (output) clips_["output"] = output;
        } catch (const std::exception& e) {
            logger().logMessage(LOG_ERROR, "Failed to fetch output clip: %s", e.what());
        }
        logger().logMessage(LOG_DEBUG, "GenericEffect constructor completed: %d clips fetched",
                            static_cast<int>(clips_.size() - (clips_.count("output") ? 1 : 0)));
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "GenericEffect constructor error: %s", e.what());
    }
}

GenericEffect::~GenericEffect() {
    try {
        logger().logMessage(LOG_DEBUG, "🔴 GenericEffect destructor START");
        // Freed on the device they were made on; the calling thread keeps its own current device.
        int previous = -1;
        // Switches device only when a render has set cacheDevice_ and the thread is on another
        // one. For example, with resources on device 1 and the thread on 0, it selects 1,
        // releases, then restores 0. If getDevice fails, previous stays -1, no switch happens and
        // nothing is restored.
        if (cacheDevice_ >= 0 && gpu::getDevice(&previous) == gpu::Status::Success && previous != cacheDevice_)
            gpu::setDevice(cacheDevice_);
        releaseDeviceResources();
        if (previous >= 0 && previous != cacheDevice_) gpu::setDevice(previous);
        // The status is discarded; the call only collects any error the release left behind.
        gpu::getLastError();
        logger().logMessage(LOG_DEBUG, "🔴 GenericEffect destroyed");
    } catch (...) {
        // Destruction never fails the host.
    }
}

// ---------------------------------------------------------------- parameters

void GenericEffect::fetchParametersLazily() {
    // The mutex is held for the whole fetch, so name lookups on other threads wait until the map
    // is complete. A second call fetches again and overwrites the same keys.
    std::lock_guard<std::mutex> lock(paramMapMutex_);
    logger().logMessage(LOG_DEBUG, "Fetching parameters lazily");
    for (const ParameterDef& def : definition_.getParameters()) {
        const std::string& type = def.type;
        // Only the log text uses this: "float" is reported as "double" because both fetch a double
        // parameter.
        const char* wording = type == "float" ? "double" : type.c_str();
        try {
            OFX::Param* handle = nullptr;
            // "filepath" shares the string handle. Any type string without a branch is logged and
            // skipped, so it gets no entry in params_.
            if (type == "double" || type == "float")
                handle = fetchDoubleParam(def.name);
            else if (type == "int")
                handle = fetchIntParam(def.name);
            else if (type == "bool")
                handle = fetchBooleanParam(def.name);
            else if (type == "string" || type == "filepath")
                handle = fetchStringParam(def.name);
            else if (type == "choice")
                handle = fetchChoiceParam(def.name);
            else if (type == "color")
                handle = fetchRGBParam(def.name);
            else if (type == "vec2")
                handle = fetchDouble2DParam(def.name);
            else if (type == "vec3")
                handle = fetchDouble3DParam(def.name);
            else if (type == "color_rgba")
                handle = fetchRGBAParam(def.name);
            else if (type == "pushbutton")
                handle = fetchPushButtonParam(def.name);
            else {
                logger().logMessage(LOG_ERROR, "Unsupported parameter type: %s", type.c_str());
                continue;
            }
            // A null handle is not stored, so a missing entry later reads as "not found" rather
            // than as a null pointer.
            if (handle) params_[def.name] = handle;
        } catch (const std::exception& e) {
            logger().logMessage(LOG_ERROR, "Failed to fetch %s param %s: %s", wording, def.name.c_str(), e.what());
        }
    }

    // The framework's preset controls are stored in params_ under fixed names, beside the
    // definition's parameters. The factory list is fetched on every host.
    try {
        params_["factory_preset_list"] = fetchChoiceParam("factory_preset_list");
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "Failed to fetch factory_preset_list: %s", e.what());
    }
    // On hosts that use file dialogs, only the factory list is fetched; the user preset list, name
    // field and buttons are skipped.
    if (hostCaps_.usesPresetFileDialogs) {
        logger().logMessage(LOG_INFO,
                            "Preset UI = file dialogs on this host; preset_list/preset_name/buttons not fetched");
    } else {
        try {
            params_["preset_list"] = fetchChoiceParam("preset_list");
        } catch (const std::exception& e) {
            logger().logMessage(LOG_ERROR, "Failed to fetch preset_list: %s", e.what());
        }
        try {
            OFX::StringParam* name = fetchStringParam("preset_name");
            if (!name) {
                logger().logMessage(LOG_ERROR, "fetchStringParam('preset_name') returned null");
            } else {
                params_["preset_name"] = name;
                logger().logMessage(LOG_INFO, "Successfully fetched preset_name parameter");
            }
        } catch (const std::exception& e) {
            logger().logMessage(LOG_ERROR, "Failed to fetch preset_name: %s", e.what());
        }
        // A failed button fetch is logged only at debug level, unlike the other preset controls.
        for (const char* button : {"load_preset", "delete_preset", "save_preset"}) {
            try {
                params_[button] = fetchPushButtonParam(button);
            } catch (const std::exception& e) {
                logger().logMessage(LOG_DEBUG, "Failed to fetch %s: %s", button, e.what());
            }
        }
    }

    if (definition_.hasAudioReactive()) {
        // Global and per-slot audio controls; their behaviour arrives with audio reactivity.
        static const char* const globals[] = {
            "audio_file",        "audio_timeline_offset", "audio_show_monitor", "audio_mute_all", "audio_tap_track_1",
            "audio_tap_track_2", "audio_tap_track_3",     "audio_tap_track_4",  "stem_model",     "audio_status"};
        // Global audio controls are fetched as untyped params; a missing one is skipped without a
        // log line.
        for (const char* name : globals) {
            try {
                params_[name] = getParam(name);
            } catch (const std::exception&) {}
        }
        static const char* const perSlot[] = {"audio_stem",          "audio_source",    "audio_target",
                                              "audio_operator",      "audio_amplitude", "audio_offset",
                                              "audio_delay",         "audio_threshold", "audio_smoothing",
                                              "audio_mute",          "audio_autolevel", "audio_autolevel_window",
                                              "audio_envelope",      "audio_attack",    "audio_decay",
                                              "audio_spring_enable", "audio_spring",    "audio_damping"};
        const int slots = definition_.getAudioReactive().slots;
        // Slots are numbered from 1. With 2 slots this looks up audio_stem_1 through
        // audio_damping_1, then the same names with _2. A missing name abandons the rest of its
        // slot, but the names already fetched in that slot stay stored.
        for (int n = 1; n <= slots; ++n) {
            try {
                for (const char* base : perSlot) {
                    const std::string name = std::string(base) + "_" + std::to_string(n);
                    params_[name] = getParam(name);
                }
            } catch (const std::exception& e) {
                logger().logMessage(LOG_ERROR, "Failed to fetch audio slot %d params: %s", n, e.what());
            }
        }
        logger().logMessage(LOG_INFO, "Fetched audio reactive params (%d slots)", slots);
    }
    logger().logMessage(LOG_DEBUG, "Fetched %d parameters (including framework params)",
                        static_cast<int>(params_.size()));
}

// The handle is copied out under the lock, and the host value is read after the lock is released.
ParameterValue GenericEffect::getParameterValue(const std::string& name, double time) {
    OFX::Param* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(paramMapMutex_);
        auto it = params_.find(name);
        if (it == params_.end()) {
            logger().logMessage(LOG_ERROR, "Parameter %s not found", name.c_str());
            return ParameterValue();
        }
        handle = it->second;
    }
    // The type comes from the definition, not from the handle. Each static_cast below therefore
    // relies on fetchParametersLazily having fetched that name with the matching type.
    const ParameterDef& def = definition_.getParameter(name);
    const std::string& type = def.type;
    // Only these nine types produce a value; "filepath", "pushbutton" and any other type fall
    // through to the empty ParameterValue.
    if (type == "double" || type == "float")
        return ParameterValue(static_cast<OFX::DoubleParam*>(handle)->getValueAtTime(time));
    if (type == "int") return ParameterValue(static_cast<OFX::IntParam*>(handle)->getValueAtTime(time));
    if (type == "choice") return ParameterValue(static_cast<OFX::ChoiceParam*>(handle)->getValueAtTime(time));
    if (type == "bool") return ParameterValue(static_cast<OFX::BooleanParam*>(handle)->getValueAtTime(time));
    if (type == "string") return ParameterValue(static_cast<OFX::StringParam*>(handle)->getValueAtTime(time));
    if (type == "vec2") {
        double x = 0, y = 0;
        static_cast<OFX::Double2DParam*>(handle)->getValueAtTime(time, x, y);
        return ParameterValue(x, y);
    }
    if (type == "vec3") {
        double x = 0, y = 0, z = 0;
        static_cast<OFX::Double3DParam*>(handle)->getValueAtTime(time, x, y, z);
        return ParameterValue(x, y, z);
    }
    if (type == "color") {
        double r = 0, g = 0, b = 0;
        static_cast<OFX::RGBParam*>(handle)->getValueAtTime(time, r, g, b);
        return ParameterValue(r, g, b);
    }
    if (type == "color_rgba") {
        double r = 0, g = 0, b = 0, a = 0;
        static_cast<OFX::RGBAParam*>(handle)->getValueAtTime(time, r, g, b, a);
        return ParameterValue(r, g, b, a);
    }
    logger().logMessage(LOG_ERROR, "Unsupported parameter type: %s", type.c_str());
    return ParameterValue();
}

// Unlike getParameterValue, this keeps the lock across the host read. Every failure path yields 1,
// so callers can always use the result as a count.
int GenericEffect::getIntParameter(const std::string& name, double time) {
    std::lock_guard<std::mutex> lock(paramMapMutex_);
    auto it = params_.find(name);
    if (it == params_.end()) {
        logger().logMessage(LOG_ERROR, "Dynamic execution parameter not found: %s, defaulting to 1", name.c_str());
        return 1;
    }
    int value = 1;
    // Chooses by the handle's runtime type, not the definition's, so an int-like control declared
    // as double also works.
    if (auto* intParam = dynamic_cast<OFX::IntParam*>(it->second)) {
        value = intParam->getValueAtTime(time);
    } else if (auto* doubleParam = dynamic_cast<OFX::DoubleParam*>(it->second)) {
        // The cast truncates toward zero: 2.9 gives 2, 0.6 gives 0 and -3.5 gives -3, and the last
        // two are then clamped to 1.
        const double d = doubleParam->getValueAtTime(time);
        value = static_cast<int>(d);
        logger().logMessage(LOG_DEBUG, "Parameter %s is double/float (%.2f), converting to int (%d)", name.c_str(), d,
                            value);
    } else {
        logger().logMessage(LOG_ERROR, "Parameter %s is not int/float/double type, defaulting to 1", name.c_str());
        return 1;
    }
    if (value < 1) {
        logger().logMessage(LOG_DEBUG, "Parameter %s has value %d < 1, clamping to 1", name.c_str(), value);
        value = 1;
    }
    return value;
}

bool GenericEffect::isTransition() const { return definition_.isTransition(); }

// Returns 0 when no Transition parameter was fetched, as in a filter instance or after a failed
// fetch.
double GenericEffect::getTransitionProgress(double time) {
    return transitionParam_ ? transitionParam_->getValueAtTime(time) : 0.0;
}

// The own stream replaces the given one only when this render received host-memory images and an
// own stream was created. A CUDA render always keeps the stream it was handed.
gpu::StreamHandle GenericEffect::selectCudaStream(gpu::StreamHandle stream) const {
    // The profile's fallback only concerns host memory: a host that hands over CUDA images keeps its stream.
    return (!renderCudaEnabled_ && ownStreamCreated_) ? ownStream_ : stream;
}

// ---------------------------------------------------------------- change dispatch

// The install page ships in the bundle, so it opens without a network; the web page stands in for a bundle
// that lost it.
void GenericEffect::openAudioToolInstallPage() {
    // With an empty bundle directory, no path is built from the filesystem root; the web page is
    // opened straight away.
    const std::string bundle = PresetManager::getRunningBundleDirectory();
    const std::string page = bundle + "/Contents/Resources/vantrel_audio_install.html";
    // A page that exists but fails to open also falls back to the web page.
    if (!bundle.empty() && openLocalPage(page)) return;
    openUrl(kAudioToolDownloadUrl);
}

// The checks run in order and each match returns, so a name reaches the base class only when
// nothing below claims it.
void GenericEffect::changedParam(const OFX::InstanceChangedArgs& args, const std::string& paramName) {
    logger().logMessage(LOG_INFO, "changedParam called: paramName='%s'", paramName.c_str());
    // The audio state hears every change first, including the buttons and preset controls that are
    // handled below.
    if (definition_.hasAudioReactive()) audio_.onParameterChange();
    if (paramName == "tutorialsButton" || paramName == "getHelp") {
        openUrl(kDocumentationUrl);
        return;
    }
    if (paramName == "download_audio_tool") {
        openAudioToolInstallPage();
        return;
    }
    // The two file-dialog buttons count as preset actions only on file-dialog hosts; on other
    // hosts they fall through to the base class.
    const bool fileDialogButton = paramName == "save_preset_file" || paramName == "load_preset_file";
    if (paramName == "factory_preset_list" || paramName == "preset_list" || paramName == "save_preset" ||
        paramName == "load_preset" || paramName == "delete_preset" || paramName == "refresh_presets" ||
        (fileDialogButton && hostCaps_.usesPresetFileDialogs)) {
        // Any exception from the preset flows ends here, so a failed action never propagates back
        // into the host's change callback.
        try {
            handlePresetAction(paramName, args);
        } catch (const std::exception& e) {
            logger().logMessage(LOG_ERROR, "changedParam preset handler exception for '%s': %s", paramName.c_str(),
                                e.what());
        } catch (...) {
            logger().logMessage(LOG_ERROR, "changedParam preset handler unknown exception for '%s'", paramName.c_str());
        }
        return;
    }
    // Audio actions have no exception guard here, unlike preset actions.
    if (paramName == "browse_audio_file" || paramName == "audio_file" || paramName == "extract_stems" ||
        paramName == "analyze_audio") {
        handleAudioAction(paramName);
        return;
    }
    // The accumulation state is cleared first. Then the hidden counter is changed, so the host
    // sees a parameter change and, as the log notes, drops its cached frames.
    if (paramName == "flush_cache") {
        try {
            accumulation_.invalidate();
            OFX::IntParam* counter = fetchIntParam("_flush_cache_counter");
            const int before = counter->getValue();
            counter->setValue(before + 1);
            logger().logMessage(
                LOG_INFO,
                "flush_cache: accum state invalidated; bumped _flush_cache_counter %d → %d (invalidates "
                "host cache)",
                before, before + 1);
        } catch (const std::exception& e) {
            logger().logMessage(LOG_ERROR, "flush_cache exception: %s", e.what());
        }
        return;
    }
    OFX::ImageEffect::changedParam(args, paramName);
}

void GenericEffect::handlePresetAction(const std::string& paramName, const OFX::InstanceChangedArgs& args) {
    std::lock_guard<std::recursive_mutex> lock(presetMutex_);
    // The dropdown rows ignore the notifications that a rebuild of their own options causes.
    if ((paramName == "factory_preset_list" || paramName == "preset_list") && presetFlags_.dropdownRebuildInProgress)
        return;
    if (paramName == "save_preset") logger().logMessage(LOG_INFO, "Save Preset button clicked!");
    if (paramName == "load_preset") logger().logMessage(LOG_INFO, "Load Preset button clicked!");
    if (paramName == "delete_preset") logger().logMessage(LOG_INFO, "Delete Preset button clicked!");
    if (paramName == "refresh_presets") logger().logMessage(LOG_INFO, "Refresh Presets button clicked!");
    if (paramName == "save_preset_file" || paramName == "load_preset_file") {
        // A dialog opens only for a user click; a change with any other reason is logged and
        // dropped.
        if (args.reason != OFX::eChangeUserEdit) {
            logger().logMessage(LOG_ERROR, "%s: ignored (change reason %d is not a user edit)", paramName.c_str(),
                                static_cast<int>(args.reason));
            return;
        }
        logger().logMessage(LOG_INFO,
                            paramName == "save_preset_file" ? "Save Preset... clicked" : "Load Preset... clicked");
    }
    presetHandler().handleAction(paramName);
    // On hosts without preset pre-population, a refresh also rebuilds the audio stem dropdowns.
    if (paramName == "refresh_presets" && !hostCaps_.presetPrePop && definition_.hasAudioReactive())
        audio_.refreshStemDropdowns();
}

EffectPresetHandler& GenericEffect::presetHandler() {
    // The handler is built on first use from whichever thread arrives first. Every later call
    // returns the same object, which lives as long as the instance.
    std::call_once(presetHandlerOnce_, [this] {
        presetHandler_ = std::make_unique<EffectPresetHandler>(static_cast<tovx::PresetTarget&>(*this));
    });
    return *presetHandler_;
}

void GenericEffect::ensureDynamicDropdownsPopulated() {
    // A render never waits for a preset action (a file dialog may be open): the next frame checks instead.
    std::unique_lock<std::recursive_mutex> lock(presetMutex_, std::try_to_lock);
    // Skipped when another thread holds the mutex for a preset action. The same thread can still
    // re-enter because the mutex is recursive.
    if (!lock.owns_lock()) return;
    try {
        presetHandler().ensureDynamicDropdownsPopulated();
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "ensureDynamicDropdownsPopulated: %s", e.what());
    } catch (...) {
        logger().logMessage(LOG_ERROR, "ensureDynamicDropdownsPopulated: unknown exception");
    }
    // Stem options are changed at instance time only where the host allows it, as for the preset lists.
    if (!hostCaps_.presetPrePop && definition_.hasAudioReactive()) audio_.healStemDropdowns();
}

// ---------------------------------------------------------------- identity, preferences, matte

void GenericEffect::fetchAlphaMatteState() {
    // Resets to Auto, disconnected and not premultiplied first, so hosts or contexts without the
    // synthesized matte always report these defaults.
    alphaMatte_.alphaMode = 0;
    alphaMatte_.matteConnected = false;
    bool hasMatteInput = false;
    for (const InputDef& input : definition_.getInputs()) hasMatteInput = hasMatteInput || input.name == "Matte";
    // The selector and matte clip are read only in the general context, on hosts that synthesize
    // the matte, and when the definition declares no Matte input: the same test auxRouterExists
    // uses.
    if (hostCaps_.synthesizeMatteClip && getContext() == OFX::eContextGeneral && !hasMatteInput) {
        try {
            alphaMatte_.alphaMode = fetchChoiceParam("_alpha_source")->getValue();
        } catch (const std::exception& e) {
            logger().logMessage(LOG_DEBUG, "Alpha/Matte: could not read _alpha_source selector: %s", e.what());
        }
        try {
            OFX::Clip* matte = fetchClip("Matte");
            // A matte counts as connected only when the clip was fetched, is non-null and the host
            // reports it connected.
            alphaMatte_.matteConnected = matte && matte->isConnected();
        } catch (const std::exception& e) {
            logger().logMessage(LOG_DEBUG, "Alpha/Matte: could not fetch Matte clip: %s", e.what());
        }
    }
    alphaMatte_.premultiplyOutput = false;
    // Read on any host where the parameter exists; any failure leaves premultiplication off.
    try {
        if (paramExists("_premultiply_output"))
            alphaMatte_.premultiplyOutput = fetchBooleanParam("_premultiply_output")->getValue();
    } catch (...) {}
}

// Every value is compared as a double, so bools and choices compare by their numeric value.
// "equal" is exact: a slider at 0.0001 does not meet equal 0.
bool GenericEffect::evaluateIdentityCondition(const IdentityConditionDef& condition, double time) {
    const double v = getParameterValue(condition.name, time).asDouble();
    const double t = condition.value;
    const std::string& op = condition.op;
    if (op == "lessEqual") return v <= t;
    if (op == "equal") return v == t;
    if (op == "lessThan") return v < t;
    if (op == "greaterThan") return v > t;
    if (op == "greaterEqual") return v >= t;
    if (op == "notEqual") return !(v == t);
    // An unknown operator makes the condition false, so it can never trigger identity.
    logger().logMessage(LOG_DEBUG, "WARNING: Unknown identity operator: %s", op.c_str());
    return false;
}

bool GenericEffect::isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& identityClip, double& identityTime) {
    bool empty;
    {
        std::lock_guard<std::mutex> lock(paramMapMutex_);
        empty = params_.empty();
    }
    // The first identity call may come before any render has fetched the parameters, so the map is
    // filled here when it is empty.
    if (empty) fetchParametersLazily();
    fetchAlphaMatteState();
    const int mode = alphaMatte_.alphaMode;
    // Identity is refused when the output must differ from the source: the matte drives alpha
    // (mode 0 or 2 with a matte connected), alpha is forced opaque (3), or premultiplication is
    // on. Mode 1 with a matte connected can still be identity.
    if (((mode == 0 || mode == 2) && alphaMatte_.matteConnected) || mode == 3 || alphaMatte_.premultiplyOutput)
        return false;
    // Conditions are tried in order, and the first one met passes the first declared input through
    // at the same time. A met condition is skipped when there are no inputs or that clip was never
    // fetched.
    for (const IdentityConditionDef& condition : definition_.getIdentityConditions()) {
        if (!evaluateIdentityCondition(condition, args.time) || definition_.getInputs().empty()) continue;
        OFX::Clip* first = nullptr;
        {
            std::lock_guard<std::mutex> lock(paramMapMutex_);
            auto it = clips_.find(definition_.getInputs().front().name);
            if (it != clips_.end()) first = it->second;
        }
        if (!first) continue;
        identityClip = first;
        identityTime = args.time;
        logger().logMessage(LOG_DEBUG, "Identity condition met");
        return true;
    }
    return false;
}

void GenericEffect::getClipPreferences(OFX::ClipPreferencesSetter& setter) {
    // Taken straight from the definition and not from parameter values, so it stays fixed for the
    // instance.
    setter.setOutputFrameVarying(definition_.isFrameVarying());
}
