// The instance's audio side: the audio controls' changes, the render's audio step, and the instance as the audio
// state sees it.
#include <stdexcept>

#include "effect/GenericEffect.h"
#include "log/Logger.h"

namespace {

Logger& logger() { return Logger::getInstance(); }

}  // namespace

// Forwards to the definition, so an instance is audio-reactive exactly when its definition
// declares it.
bool GenericEffect::hasAudioReactive() const { return definition_.hasAudioReactive(); }

// Sends a changed audio control to the audio state by its name. Names other than the four below do
// nothing, and so does every name when the definition is not audio-reactive.
void GenericEffect::handleAudioAction(const std::string& paramName) {
    if (!definition_.hasAudioReactive()) return;
    if (paramName == "browse_audio_file") {
        // A browse that throws is logged and dropped, so the exception never leaves the
        // parameter-change handler.
        try {
            audio_.browseForAudioFile();
        } catch (const std::exception& e) {
            logger().logMessage(LOG_ERROR, "browse_audio_file exception: %s", e.what());
        }
    } else if (paramName == "audio_file") {
        // Same treatment for a changed sound file: a failure to take it in is logged, not passed
        // on.
        try {
            audio_.onAudioFileChanged();
        } catch (const std::exception& e) {
            logger().logMessage(LOG_ERROR, "changedParam audio_file exception: %s", e.what());
        }
    } else if (paramName == "extract_stems" || paramName == "analyze_audio") {
        // Both tool buttons share one call, and the name tells the audio state which tool was
        // pressed; this call has no catch, so its exceptions do reach the caller.
        audio_.onToolButton(paramName);
    }
}

// The monitor shows the job's progress; the nudge makes the host render it.
void GenericEffect::launchVantrelAudio(const std::string& soundPath, const std::string& extraArguments) {
    // Only a launch that reports success nudges the monitor switch; a failed launch changes no
    // parameter.
    if (audio_.launchTool(soundPath, extraArguments)) pokeAudioSwitch("audio_show_monitor");
}

void GenericEffect::applyAudioModulation(std::map<std::string, ParameterValue>& values, double time) {
    // Hands the visualizer state along with the values, so one call can both modulate values and
    // feed the monitor.
    audio_.applyAudioModulation(values, time, visualizer_);
}

// Pick up a newly chosen sound file, then modulate this frame; nothing here may fail the render.
void GenericEffect::applyAudio(double time, std::map<std::string, ParameterValue>& values) {
    // Effects without audio skip the whole step and leave the frame's values untouched.
    if (!definition_.hasAudioReactive()) return;
    try {
        // The tool's result and an auto-loaded file are taken in before analysis() is checked, so
        // whatever they load already counts for this frame.
        audio_.pickUpToolResult();
        audio_.autoLoadAtRender();
        // With analysis the values are modulated. Without it only the monitor switches are
        // refreshed, so the monitor still follows its controls.
        if (audio_.analysis())
            applyAudioModulation(values, time);
        else
            audio_.refreshMonitorSwitches(visualizer_);
        // Runs in both branches, so the monitor shows the tool's progress whether or not an
        // analysis exists.
        audio_.copyToolProgress(visualizer_);
    } catch (const std::exception& e) {
        // The catch ends the audio step only. Values changed before the throw keep those changes,
        // and the render goes on.
        logger().logMessage(LOG_ERROR, "Audio modulation skipped: %s", e.what());
    }
}

// ---------------------------------------------------------------- the audio state's view

OFX::Param* GenericEffect::audioParam(const std::string& name) {
    {
        // The lock covers only the lookup in the fetched map; the host lookup below runs after it
        // is released.
        std::lock_guard<std::mutex> lock(paramMapMutex_);
        auto it = params_.find(name);
        if (it != params_.end()) return it->second;
    }
    // Falls back to the host for names not fetched yet, and returns null for names the host does
    // not know either, so every reader below treats such a name as missing.
    return paramExists(name) ? getParam(name) : nullptr;
}

namespace {

// Numbers, switches and choices (as their index); anything else is no number.
template <class Read>
bool readNumber(OFX::Param* param, double& value, Read read) {
    // An unknown name gives false and leaves value as it was.
    if (!param) return false;
    switch (param->getType()) {
    case OFX::eIntParam: value = read(static_cast<OFX::IntParam*>(param)); return true;
    case OFX::eDoubleParam: value = read(static_cast<OFX::DoubleParam*>(param)); return true;
    // A switch reads as 1.0 when on and 0.0 when off.
    case OFX::eBooleanParam: value = read(static_cast<OFX::BooleanParam*>(param)) ? 1.0 : 0.0; return true;
    // A choice reads as its option index: the third option gives 2.0.
    case OFX::eChoiceParam: value = read(static_cast<OFX::ChoiceParam*>(param)); return true;
    default: return false;
    }
}

}  // namespace

bool GenericEffect::readAudioNumber(const std::string& name, double& value) {
    // The generic lambda is built once for each cast type in readNumber and reads the current
    // value.
    return readNumber(audioParam(name), value, [](auto* p) { return p->getValue(); });
}

bool GenericEffect::readAudioNumberAtTime(const std::string& name, double time, double& value) {
    // Same reading, but of the value at the given time, so animated controls give their keyed
    // value.
    return readNumber(audioParam(name), value, [time](auto* p) { return p->getValueAtTime(time); });
}

bool GenericEffect::readAudioText(const std::string& name, std::string& text) {
    // The dynamic_cast turns a parameter of another kind with this name into a plain false, not a
    // misread.
    auto* param = dynamic_cast<OFX::StringParam*>(audioParam(name));
    if (!param) return false;
    text = param->getValue();
    return true;
}

bool GenericEffect::writeAudioText(const std::string& name, const std::string& text) {
    // Writes only string parameters; any other kind, or an unknown name, gives false with nothing
    // written.
    auto* param = dynamic_cast<OFX::StringParam*>(audioParam(name));
    if (!param) return false;
    param->setValue(text);
    return true;
}

bool GenericEffect::latestKeyTime(const std::string& name, double time, double& keyTime) {
    // Only valued parameters carry keys; any other kind or a missing name gives false.
    auto* param = dynamic_cast<OFX::ValueParam*>(audioParam(name));
    if (!param) return false;
    // The suite finds a key exactly at a time, or the last one strictly before it.
    int index = param->getKeyIndex(time, OFX::eKeySearchNear);
    // The backwards search runs only when no key sits exactly at time. With keys at 10 and 20,
    // time 15 gives 10, and time 5 finds nothing in either search, so the method returns false.
    if (index < 0) index = param->getKeyIndex(time, OFX::eKeySearchBackwards);
    if (index < 0) return false;
    keyTime = param->getKeyTime(index);
    return true;
}

int GenericEffect::audioChoiceOptionCount(const std::string& name) {
    auto* choice = dynamic_cast<OFX::ChoiceParam*>(audioParam(name));
    // -1 marks a missing choice, so callers can tell it from a choice that has zero options.
    return choice ? choice->getNOptions() : -1;
}

int GenericEffect::audioChoiceValue(const std::string& name) {
    auto* choice = dynamic_cast<OFX::ChoiceParam*>(audioParam(name));
    // A missing choice reads as 0, the same as its first option.
    return choice ? choice->getValue() : 0;
}

void GenericEffect::setAudioChoiceValue(const std::string& name, int index) {
    // A missing or non-choice parameter is ignored without notice.
    if (auto* choice = dynamic_cast<OFX::ChoiceParam*>(audioParam(name))) choice->setValue(index);
}

void GenericEffect::setAudioChoiceOptions(const std::string& name, const std::vector<std::string>& options) {
    auto* choice = dynamic_cast<OFX::ChoiceParam*>(audioParam(name));
    if (!choice) return;
    // The options are replaced as a whole: the reset comes first, then options[i] becomes index i.
    // An empty vector leaves the choice with no options.
    choice->resetOptions();
    for (const std::string& option : options) choice->appendOption(option);
}

double GenericEffect::timelineStart() {
    double first = 0.0, last = 0.0;
    // Only the start of the bounds is used, and it stays 0.0 when the host call leaves it
    // untouched.
    timeLineGetBounds(first, last);
    return first;
}

// 0.0 when the property set has no frame rate.
double GenericEffect::effectFrameRate() { return getPropertySet().getDoubleOr(kOfxImageEffectPropFrameRate, 0.0); }

void GenericEffect::launchAnalysisTool(const std::string& soundPath, const std::string& extraArguments) {
    // Goes through the same launch as the tool buttons, so the monitor switch is nudged here as
    // well.
    launchVantrelAudio(soundPath, extraArguments);
}

bool GenericEffect::analysisToolRunning() { return audio_.toolRunning(); }

bool GenericEffect::waitForBackgroundWork(double seconds) {
    // Returns false at once when this instance has no tool running. Otherwise it waits up to
    // seconds for every tool manager, not only this instance's.
    if (!audio_.toolRunning()) return false;
    return AudioToolManager::waitUntilAllIdle(seconds);
}

// Flipping the switch and flipping it back leaves its value as it was but produces two value
// changes. A missing or non-boolean switch is skipped.
void GenericEffect::pokeAudioSwitch(const std::string& name) {
    auto* param = dynamic_cast<OFX::BooleanParam*>(audioParam(name));
    if (!param) return;
    try {
        const bool value = param->getValue();
        param->setValue(!value);
        param->setValue(value);
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "%s could not be toggled: %s", name.c_str(), e.what());
    }
}
