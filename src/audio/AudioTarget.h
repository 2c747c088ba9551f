// What the audio state needs from an effect instance: its parameters by name, the host's time line and frame
// rate, and a way to start the analysis tool. The instance implements it.
#pragma once

#include <string>
#include <vector>

namespace tovx {

class AudioTarget {
public:
    // A number, on/off or choice (its index) parameter, current value or value at a time. False when the
    // instance has no parameter of that name; throws when the host fails to answer.
    virtual bool readAudioNumber(const std::string& name, double& value) = 0;
    virtual bool readAudioNumberAtTime(const std::string& name, double time, double& value) = 0;
    virtual bool readAudioText(const std::string& name, std::string& text) = 0;
    // False when there is no such text parameter; throws when the host refuses the value.
    virtual bool writeAudioText(const std::string& name, const std::string& text) = 0;
    // The latest animation key of a parameter at or before the time; false when it has none there.
    virtual bool latestKeyTime(const std::string& name, double time, double& keyTime) = 0;

    // Choice parameters by name: option count -1 when there is none; setting options throws when the host
    // refuses to change them after description.
    virtual int audioChoiceOptionCount(const std::string& name) = 0;
    virtual int audioChoiceValue(const std::string& name) = 0;
    virtual void setAudioChoiceValue(const std::string& name, int index) = 0;
    virtual void setAudioChoiceOptions(const std::string& name, const std::vector<std::string>& options) = 0;

    // The first time of the host's time line, 0 when it gives none.
    virtual double timelineStart() = 0;
    // Frames per second of the effect, 0 or less when unknown.
    virtual double effectFrameRate() = 0;

    // Starts the analysis tool on a sound file with extra arguments ("" for a plain analysis).
    virtual void launchAnalysisTool(const std::string& soundPath, const std::string& extraArguments) = 0;
    virtual bool analysisToolRunning() = 0;
    // Flips an on/off parameter and straight back, so the host renders again.
    virtual void pokeAudioSwitch(const std::string& name) = 0;

protected:
    ~AudioTarget() = default;
};

}  // namespace tovx
