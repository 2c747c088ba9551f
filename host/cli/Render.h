// Rendering one frame of a plug-in from image files into an image file.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/Host.h"
#include "host/cli/Frames.h"
#include "host/images/Image.h"

namespace ofxhost {

// --keyframe NAME@FRAME=VALUE: a key at that time, linear between keys and held outside them.
struct KeyframeSetting {
    std::string name;
    double time = 0.0;
    std::string value;
};

// --press-at NAME@FRAME: the push button is pressed, as an artist would, just before each render of that frame.
struct ButtonPress {
    std::string name;
    int frame = 0;
};

struct RenderRequest {
    std::string bundlePath;
    std::string pluginId;  // empty: the bundle's first plug-in
    std::string context;   // "filter", "general", ...; empty: the plug-in's first usual context
    std::vector<std::pair<std::string, std::string>> inputs;  // clip name, file
    std::string output;
    std::vector<std::pair<std::string, std::string>> sets;  // parameter name, value text
    double time = 0.0;
    double renderScale = 1.0;
    std::size_t rowPadding = 0;
    bool negativeRowBytes = false;  // hand every image over top-down, with negative row bytes
    bool cudaImages = false;        // render with CUDA enabled, the images unreadable while the plug-in renders
    long abortAfter = 0;            // the abort function answers yes from this call of a render on; 0: never
    BitDepth outputDepth = BitDepth::Float;
    std::optional<std::pair<int, int>> size;  // frame size when no input gives one
    std::vector<FrameRun> frames;             // empty: the one frame at `time`
    // The shot's time line (the bounds the time line suite gives, the clips' frame range); empty: the frames.
    std::optional<std::pair<double, double>> timeline;
    bool keepGoing = false;            // --continue: a failing frame is reported and the next one rendered
    std::vector<std::string> presets;  // --preset NAME|FILE, applied in order before the --set edits
    double fps = 24.0;
    std::vector<KeyframeSetting> keyframes;
    std::vector<ButtonPress> presses;
    ProgressDisplay progressDisplay = ProgressDisplay::Silent;
    PngView pngView = PngView::Clamp;
};

// The frames one begin/end sequence announces.
struct SequenceRange {
    double first;
    double last;
    double step;
};

class Bundle;
class Effect;
class PixelBuffer;
class PluginSession;

// A plug-in instance set up as a host would before rendering: bundle loaded, described, inputs read
// and connected, --set edits sent as user edits. Sub-commands build on it. Every step throws
// HostError with a one-line message.
class HostedEffect {
public:
    HostedEffect(Host& host, const RenderRequest& request);
    ~HostedEffect();
    HostedEffect(const HostedEffect&) = delete;
    HostedEffect& operator=(const HostedEffect&) = delete;

    PluginSession& session() { return *session_; }
    Effect& instance() { return *instance_; }
    const std::string& context() const { return context_; }

    // Sets a parameter from text and tells the plug-in: begin, instanceChanged (user edit), end,
    // then whatever it changed itself.
    void setParam(const std::string& name, const std::string& value);
    // Tells the plug-in the push button was pressed (a user edit), then applies what it changed itself.
    void pressButton(const std::string& name);
    // Waits for the plug-in's background jobs through our own action; a plug-in without any answers at once.
    void waitForBackgroundWork();
    // Clip preferences, identity, then begin-sequence, render and end-sequence; checks the row padding.
    void render();
    // Renders request.frames, one begin/end sequence per run, writing each frame's file as soon as it is done;
    // a failure names its frame and leaves the frames before it written. Returns one report per frame.
    // Reading the next frame's inputs and writing the previous frame's file overlap the render of this one.
    nlohmann::ordered_json renderFrames();
    // Frames that failed (with keepGoing), in the order rendered.
    const std::vector<int>& failedFrames() const { return failed_; }
    void writeOutput(const std::string& path);
    nlohmann::ordered_json report() const;

private:
    // An input image at the render scale, with the size of the file it came from.
    struct ScaledImage {
        bool read = false;
        int fullWidth = 0;
        int fullHeight = 0;
        FloatImage image;
    };
    struct InputFile {
        std::string clip;
        std::string file;   // may hold a frame pattern
        ScaledImage first;  // the first frame's image, until handed to the clip
    };
    // One frame's images in inputFiles_ order; inputs without a frame pattern are not read again.
    using FrameInputs = std::vector<ScaledImage>;

    void clipPreferences();
    // Fills the output from the identity clip and returns its name when the plug-in says it is one; else "".
    std::string identityAt(double time);
    void beginSequence(const SequenceRange& range, bool sequential);
    void endSequence(const SequenceRange& range, bool sequential);
    // Ends a sequence after a failure, keeping what the plug-in says then out of the one error line's way.
    void closeQuietly(const SequenceRange& range, bool sequential);
    // The render action; throws HostError with the plug-in's own words when it fails or was aborted.
    void renderAt(double time, bool sequential);
    void checkPadding();
    // Reads an image file and scales it; safe on any thread. Throws ImageFileError.
    static ScaledImage readScaled(const std::string& path, double scale);
    // Reads this frame's file for inputs given as patterns; safe on another thread.
    FrameInputs readInputsFor(int frame) const;
    // Hands what readInputsFor read to the clips.
    void connectInputs(FrameInputs inputs);
    void connectInput(Effect& effect, const std::string& clip, ScaledImage image);
    void applyPreset(const std::string& nameOrFile);
    void applyKeyframes();
    void checkPresses() const;
    void pressButtonsAt(double time);
    PixelAllocator imageAllocator() const;
    // CUDA images are device memory to the plug-in: no access from the CPU while it renders.
    void setImagesReadable(bool readable);

    Host& host_;
    RenderRequest request_;
    std::unique_ptr<Bundle> bundle_;
    std::unique_ptr<PluginSession> session_;
    Effect* instance_ = nullptr;
    std::string context_;
    int width_ = 0;
    int height_ = 0;
    std::vector<InputFile> inputFiles_;
    std::map<std::string, std::shared_ptr<PixelBuffer>> inputs_;
    std::shared_ptr<PixelBuffer> output_;
    std::string identity_;
    long abortChecks_ = 0;
    double renderSeconds_ = 0.0;  // the plug-in's render action of the last frame
    std::vector<std::string> presetFiles_;
    std::vector<int> failed_;
    ProgressStats progress_;
};

// Loads, describes, instantiates, sets parameters, renders and writes; returns the report.
nlohmann::ordered_json renderFrame(Host& host, const RenderRequest& request);

}  // namespace ofxhost
