// Audio-reactive controls: what the instance needs to load an analysis, tap beats and route channels to targets.
#include "description/AudioReactiveParams.h"

#include <algorithm>
#include <string>

#include "audio/AudioChannels.h"
#include "audio/AudioToolManager.h"
#include "log/Logger.h"

namespace {

// Parents each descriptor and, on paged hosts, lists it on the Audio page too.
class AudioParamBuilder {
public:
    // Keeps the descriptor by reference and the page as a raw pointer, so both must outlive the
    // builder. A null page means no parameter is added to a page.
    AudioParamBuilder(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor* page) : desc_(desc), page_(page) {}

    // The group's hint is set only when non-empty. Groups go through place like every other
    // parameter, so they are listed on the page too.
    OFX::GroupParamDescriptor* group(const std::string& name, const std::string& label, bool open,
                                     OFX::GroupParamDescriptor* parent, const std::string& hint = std::string()) {
        OFX::GroupParamDescriptor* g = desc_.defineGroupParam(name);
        g->setOpen(open);
        if (!hint.empty()) {
            g->setHint(hint);
        }
        return place(g, label, parent);
    }

    OFX::BooleanParamDescriptor* boolean(const std::string& name, const std::string& label, bool value,
                                         const std::string& hint, OFX::GroupParamDescriptor* parent) {
        OFX::BooleanParamDescriptor* p = desc_.defineBooleanParam(name);
        p->setDefault(value);
        p->setHint(hint);
        return place(p, label, parent);
    }

    // Argument order is hard range, then display range, then default. The numbers are passed
    // straight to the descriptor without checks.
    OFX::IntParamDescriptor* integer(const std::string& name, const std::string& label, int lo, int hi, int displayLo,
                                     int displayHi, int value, const std::string& hint,
                                     OFX::GroupParamDescriptor* parent) {
        OFX::IntParamDescriptor* p = desc_.defineIntParam(name);
        p->setRange(lo, hi);
        p->setDisplayRange(displayLo, displayHi);
        p->setDefault(value);
        p->setHint(hint);
        return place(p, label, parent);
    }

    // Argument order is hard lo/hi, display lo/hi, increment, default. For example,
    // audio_amplitude is limited to -10..10, shown as -2..2, steps by 0.01 and defaults to 1.
    OFX::DoubleParamDescriptor* real(const std::string& name, const std::string& label, double lo, double hi,
                                     double displayLo, double displayHi, double increment, double value,
                                     const std::string& hint, OFX::GroupParamDescriptor* parent) {
        OFX::DoubleParamDescriptor* p = desc_.defineDoubleParam(name);
        p->setRange(lo, hi);
        p->setDisplayRange(displayLo, displayHi);
        p->setIncrement(increment);
        p->setDefault(value);
        p->setHint(hint);
        return place(p, label, parent);
    }

    // Options are appended in vector order, so the default index counts from the first element of
    // options.
    OFX::ChoiceParamDescriptor* choice(const std::string& name, const std::string& label,
                                       const std::vector<std::string>& options, int value, const std::string& hint,
                                       OFX::GroupParamDescriptor* parent) {
        OFX::ChoiceParamDescriptor* p = desc_.defineChoiceParam(name);
        for (const std::string& option : options) {
            p->appendOption(option);
        }
        p->setDefault(value);
        p->setHint(hint);
        return place(p, label, parent);
    }

    // Every text parameter starts as single-line. A caller can switch the type afterwards, as is
    // done for audio_file.
    OFX::StringParamDescriptor* text(const std::string& name, const std::string& label, const std::string& value,
                                     const std::string& hint, OFX::GroupParamDescriptor* parent) {
        OFX::StringParamDescriptor* p = desc_.defineStringParam(name);
        p->setStringType(OFX::eStringTypeSingleLine);
        p->setDefault(value);
        if (!hint.empty()) {
            p->setHint(hint);
        }
        return place(p, label, parent);
    }

    OFX::PushButtonParamDescriptor* button(const std::string& name, const std::string& label, const std::string& hint,
                                           OFX::GroupParamDescriptor* parent) {
        OFX::PushButtonParamDescriptor* p = desc_.definePushButtonParam(name);
        p->setHint(hint);
        return place(p, label, parent);
    }

    OFX::ImageEffectDescriptor& descriptor() { return desc_; }

private:
    // Every helper returns through place. It gives the short, long and default labels one text,
    // parents the parameter under parent when one is given, and adds it to the page in call order,
    // so page order follows definition order.
    template <class T>
    T* place(T* param, const std::string& label, OFX::GroupParamDescriptor* parent) {
        param->setLabels(label, label, label);
        if (parent != nullptr) {
            param->setParent(*parent);
        }
        if (page_ != nullptr) {
            page_->addChild(*param);
        }
        return param;
    }

    OFX::ImageEffectDescriptor& desc_;
    OFX::PageParamDescriptor* page_;
};

// Defines one route, with every name ending in "_<slot>". Slot 3 gives audio_mute_3,
// audio_target_3 and so on, which keeps the slots' names distinct.
void createRoute(AudioParamBuilder& b, int slot, const std::vector<std::string>& targets,
                 OFX::GroupParamDescriptor* root) {
    const std::string suffix = "_" + std::to_string(slot);
    OFX::GroupParamDescriptor* route =
        b.group("_grp_audio_slot" + suffix, "Route " + std::to_string(slot), false, root);
    b.boolean("audio_mute" + suffix, "Mute", false, "Mute route (still visualized).", route);

    OFX::GroupParamDescriptor* assign = b.group("_grp_audio_assign" + suffix, "Assignment", false, route);
    // "Mix" followed by Stem 1..15 makes 16 options. Index 0, the mix, is the default.
    std::vector<std::string> stems = {"Mix"};
    for (int s = 1; s <= 15; ++s) {
        stems.push_back("Stem " + std::to_string(s));
    }
    b.choice("audio_stem" + suffix, "Stem", stems, 0, "Stem source.", assign);
    // The Source options are copied in array order from AUDIO_SOURCE_LABELS, so a choice index
    // maps to that array's position.
    b.choice("audio_source" + suffix, "Source",
             std::vector<std::string>(std::begin(AudioChannels::AUDIO_SOURCE_LABELS),
                                      std::end(AudioChannels::AUDIO_SOURCE_LABELS)),
             0, "Analysis channel.", assign);
    // Route j starts on target j, so a fresh effect spreads its routes over the targets.
    const int targetDefault = targets.empty() ? 0 : std::min(slot - 1, static_cast<int>(targets.size()) - 1);
    // With 3 targets, slot 1 defaults to 0 and slot 5 to min(4, 2) = 2, so every route past the
    // last target starts on that target. With no targets the default is 0 over an empty option
    // list.
    b.choice("audio_target" + suffix, "Target", targets, targetDefault, "Target parameter.", assign);
    // The operators keep this order, so index 0 (Add) is the default.
    b.choice("audio_operator" + suffix, "Operator", {"Add", "Multiply", "Replace"}, 0, "Add / Multiply / Replace.",
             assign);

    OFX::GroupParamDescriptor* params = b.group("_grp_audio_params" + suffix, "Parameters", true, route);
    b.real("audio_amplitude" + suffix, "Range High", -10, 10, -2, 2, 0.01, 1, "Output value at audio peak.", params);
    b.real("audio_offset" + suffix, "Range Low", -10, 10, -1, 1, 0.01, 0, "Output value at audio zero.", params);
    b.real("audio_delay" + suffix, "Delay", -5, 5, -0.5, 0.5, 0.001, 0, "Time offset in seconds.", params);
    b.real("audio_threshold" + suffix, "Threshold", 0, 0.99, 0, 0.5, 0.01, 0, "Zero values below this.", params);
    b.real("audio_smoothing" + suffix, "Smoothing", 0, 5, 0, 0.5, 0.01, 0, "Smoothing window (seconds).", params);
    b.boolean("audio_autolevel" + suffix, "Auto Level", false, "Normalize to tracked peak.", params);
    b.real("audio_autolevel_window" + suffix, "Level Window", 0.1, 30, 0.5, 10, 0.1, 4, "Peak decay time (seconds).",
           params);

    OFX::GroupParamDescriptor* dynamics = b.group("_grp_audio_dynamics" + suffix, "Dynamics", false, route);
    b.boolean("audio_envelope" + suffix, "Envelope", false, "Attack/Decay envelope follower.", dynamics);
    b.real("audio_attack" + suffix, "Attack", 0.001, 5, 0.001, 0.5, 0.001, 0.01, "Rise time (seconds).", dynamics);
    b.real("audio_decay" + suffix, "Decay", 0.001, 5, 0.01, 1, 0.001, 0.3, "Fall time (seconds).", dynamics);
    b.boolean("audio_spring_enable" + suffix, "Spring", false, "Spring dynamics (bounce).", dynamics);
    b.real("audio_spring" + suffix, "Spring Strength", 1, 2000, 10, 1500, 1, 850, "Spring stiffness.", dynamics);
    b.real("audio_damping" + suffix, "Spring Damping", 0, 1, 0.05, 0.3, 0.01, 0.1,
           "Spring damping (0 = none, 1 = critical).", dynamics);
}

}  // namespace

// Defines nothing when slots is below 1. Otherwise it builds a root group and then either the
// minimal UI or the full controls plus one route per slot.
void createAudioReactiveParams(OFX::ImageEffectDescriptor& desc, const XMLEffectDefinition& definition, PageMap& pages,
                               OFX::PageParamDescriptor* page) {
    (void)pages;  // the Audio page is already registered by the caller
    const XMLEffectDefinition::AudioReactiveDef& audio = definition.getAudioReactive();
    if (audio.slots < 1) {
        return;
    }
    Logger& log = Logger::getInstance();
    // This result picks one of two branches. Both define a parameter named audio_status, but only
    // one branch runs, so the name is defined once.
    const bool toolInstalled = AudioToolManager::isInstalled();
    log.logMessage(LOG_INFO, "Creating audio reactive parameters: %d slots, %zu targets", audio.slots,
                   audio.targets.size());
    log.logMessage(LOG_INFO, "Vantrel Audio tool: %s", toolInstalled ? "installed" : "not installed");

    AudioParamBuilder b(desc, page);
    OFX::GroupParamDescriptor* root =
        b.group("_grp_audio_reactive", "Audio Reactivity", false, nullptr, "Audio reactive routing.");

    if (!toolInstalled) {
        b.text("audio_status", "Status", "Vantrel Audio required (free) — restart Resolve after installing", "", root);
        b.button("download_audio_tool", "Download Vantrel Audio", "Download Vantrel Audio tool.", root);
        log.logMessage(LOG_INFO, "Audio reactive: minimal UI (tool not installed)");
        return;
    }

    b.boolean("audio_show_monitor", "Show Audio Monitor", false, "Show audio channel + routing visualizer.", root);
    b.boolean("audio_show_dimmed_effect", "Show Dimmed Effect", false,
              "Render the effect dimmed behind the visualizer. Off for heavy effects to keep playback realtime.", root);
    b.boolean("audio_mute_all", "Mute All", false, "Mute all routes (visualizer still updates).", root);
    b.integer("audio_timeline_offset", "Timeline Offset", 0, 999999, 0, 100000, 0,
              "Clip start frame relative to 01:00:00:00.", root);

    OFX::GroupParamDescriptor* analysis = b.group("_grp_audio_analysis", "Analysis", false, root);
    // Defined single-line by text, then switched to a file-path string that must point at an
    // existing file.
    OFX::StringParamDescriptor* file = b.text("audio_file", "Audio File", "", "Audio file path.", analysis);
    file->setStringType(OFX::eStringTypeFilePath);
    file->setFilePathExists(true);
    b.button("browse_audio_file", "Browse...", "Browse for audio file.", analysis);
    // integer returns the descriptor, which lets setAnimates be chained here. Parameters not
    // marked this way are left unset on animation.
    b.integer("audio_pulses_per_measure", "Pulses per Measure", 1, 12, 2, 8, 4, "Beats per bar (meter). Animatable.",
              analysis)
        ->setAnimates(true);
    b.integer("audio_beat_offset", "Beat Offset", -11, 11, -3, 3, 0, "Rotate downbeat by N beats. Animatable.",
              analysis)
        ->setAnimates(true);
    b.choice("stem_model", "Stem Model", {"6-stem (htdemucs_6s)", "4-stem fine-tuned (htdemucs_ft)"}, 0,
             "AI stem separation model.", analysis);
    b.button("extract_stems", "Extract Stems", "Run stem separation.", analysis);
    b.button("analyze_audio", "Analyze", "Analyze audio (incremental).", analysis);
    b.text("audio_status", "Status", "", "Analysis status.", analysis);

    OFX::GroupParamDescriptor* events = b.group("_grp_audio_events", "Tap Tracks", false, root);
    // Defines four tracks, audio_tap_track_1..4, each with range 0..1, increment 1 and default 0.
    // They are animatable so their values can be keyframed.
    for (int i = 1; i <= 4; ++i) {
        b.real("audio_tap_track_" + std::to_string(i), "Tap F" + std::to_string(i), 0, 1, 0, 1, 1, 0,
               "Tap F-key during playback (or keyframe the diamond).", events)
            ->setAnimates(true);
    }
    b.real("audio_tap_latency", "Tap Latency", -1, 1, 0, 0.5, 0.01, 0, "Click-diamond input: ~0.25s. F-key input: 0.",
           events);

    // Target names keep the order of audio.targets, so each route's target choice index is a
    // position in that list.
    std::vector<std::string> targets;
    for (const auto& target : audio.targets) {
        targets.push_back(target.name);
    }
    // Slots count from 1 to match the name suffixes and the slot - 1 used for the default target.
    for (int slot = 1; slot <= audio.slots; ++slot) {
        createRoute(b, slot, targets, root);
        log.logMessage(LOG_INFO, "  Created audio routing slot %d", slot);
    }
    log.logMessage(LOG_INFO, "✓ Audio reactive parameters created");
}
