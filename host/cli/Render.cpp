// The render driver: clip images, parameter edits, then the render actions in a host's order.
#include "host/cli/Render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <future>
#include <iostream>
#include <map>
#include <memory>

#include "host/Bundle.h"
#include "host/cli/Describe.h"
#include "host/cli/ParamText.h"
#include "host/cli/PresetFile.h"
#include "host/cli/Suggest.h"

namespace ofxhost {

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so wall-clock changes during a render do not skew the seconds.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The output clip is left out of the suggestions because it can never be given with --input.
std::string unknownClip(const Effect& effect, const std::string& name) {
    std::vector<std::string> names;
    for (const auto& c : effect.clips())
        if (c->name() != kOfxImageEffectOutputClipName) names.push_back(c->name());
    return "unknown input clip '" + name + "'" + (names.empty() ? " (clips: none)" : suggestName(name, names, "clips"));
}

// Names an artist can give: every parameter with a value, and push buttons.
std::string unknownParam(const ParamSet& params, const std::string& name) {
    std::vector<std::string> names;
    for (const auto& p : params.params())
        if (hasValue(p->kind()) || p->kind() == ParamKind::PushButton) names.push_back(p->name());
    return "unknown parameter '" + name + "'" + suggestName(name, names, "parameters");
}

int scaled(int pixels, double scale) { return std::max(1, static_cast<int>(std::lround(pixels * scale))); }

void defineRenderScale(PropertySet& args, double scale) {
    // The same scale is used for x and y; non-square scaling is never requested.
    args.defineDouble(kOfxImageEffectPropRenderScale, std::vector<double>{scale, scale});
}

void defineGpuOff(PropertySet& args) {
    // Every GPU path is declared off and the CUDA stream is null, so a plug-in sees a CPU render
    // unless renderAt switches CUDA on.
    args.defineInt(kOfxImageEffectPropOpenGLEnabled, 0);
    args.defineInt(kOfxImageEffectPropCudaEnabled, 0);
    args.definePointer(kOfxImageEffectPropCudaStream, nullptr);
    args.defineInt(kOfxImageEffectPropOpenCLEnabled, 0);
    args.defineInt(kOfxImageEffectPropMetalEnabled, 0);
}

std::string rowsText(const std::vector<int>& rows) {
    std::string text;
    // At most eight row numbers are listed: damage in rows 0 to 9 reads "0, 1, 2, 3, 4, 5, 6, 7,
    // ...".
    for (std::size_t i = 0; i < rows.size() && i < 8; ++i) text += (i ? ", " : "") + std::to_string(rows[i]);
    if (rows.size() > 8) text += ", ...";
    return text;
}

// What the plug-in posted while an action ran, for the one line that reports the action's failure.
std::string pluginSaid(const std::vector<HostMessage>& messages) {
    std::string text;
    // The messages are joined with "; ". With none posted the suffix is empty, so the failure line
    // ends without a parenthesis.
    for (const HostMessage& m : messages) text += (text.empty() ? "" : "; ") + m.text;
    return text.empty() ? "" : " (the plug-in says: " + text + ")";
}

}  // namespace

// Validates the request, then loads the plug-in and builds the instance while the input files
// decode on other threads, then applies presets, --set values and keyframes in that order. Any
// step throws HostError.
HostedEffect::HostedEffect(Host& host, const RenderRequest& request) : host_(host), request_(request) {
    // The negated test also rejects NaN, which fails every comparison.
    if (!(request.renderScale > 0.0 && request.renderScale <= 16.0))
        throw HostError("render scale must be above 0 and at most 16");
    if (!(request.fps > 0.0 && request.fps <= 1000.0)) throw HostError("frame rate must be above 0 and at most 1000");
    // A sequence's time line spans its frames; a single frame's is that frame.
    double first = request.time;
    double last = request.time;
    if (!request.frames.empty()) {
        first = request.frames.front().first;
        last = first;
        for (const FrameRun& run : request.frames) {
            first = std::min<double>(first, run.first);
            last = std::max<double>(last, run.last);
        }
        // The current time is the first frame of the first run, not the earliest frame: with runs
        // 10-20 and 1-5 the time line is 1 to 20 and the time is 10.
        request_.time = request.frames.front().first;
    }
    // A chunk of a shot keeps the shot's time line, so time-dependent effects agree with the whole shot's render.
    if (request.timeline) {
        const auto [from, to] = *request.timeline;
        if (!(from <= to)) throw HostError("the time line must not end before it starts");
        // The request may give its frames in any order, so the check uses the minimum and maximum
        // found above.
        if (first < from || last > to) {
            char text[160];
            std::snprintf(text, sizeof text, "the frames rendered (%g to %g) lie outside the time line %g-%g", first,
                          last, from, to);
            throw HostError(text);
        }
        // Once checked, the given time line replaces the frames' own span for the bounds, the
        // duration and each clip's frame range.
        first = from;
        last = to;
    }
    host.setTime(request_.time);
    host.setTimeBounds(first, last);
    // The progress display is set up before the plug-in loads, so progress it reports while
    // loading is already handled.
    host.progress().configure(request.progressDisplay, host.options().progressCancelAfter);

    // Inputs decode while the plug-in loads and describes itself.
    const double scale = request.renderScale;
    // Sequences read the first frame of the first run, matching request_.time. Single-frame
    // renders read the file name as given.
    const int firstFrame = static_cast<int>(request_.frames.empty() ? 0 : request_.frames.front().first);
    std::vector<std::future<ScaledImage>> reads;
    for (const auto& [clipName, file] : request.inputs) {
        const std::string path = request.frames.empty() ? file : frameFileName(file, firstFrame);
        // path and scale are captured by value, so a read does not depend on this constructor's
        // locals.
        reads.push_back(std::async(std::launch::async, [path, scale] { return readScaled(path, scale); }));
    }

    bundle_ = Bundle::open(request.bundlePath);
    session_ = std::make_unique<PluginSession>(host, *bundle_, bundle_->find(request.pluginId));
    PluginSession& session = *session_;
    // The file reads started above run on while the bundle loads and the plug-in describes itself.
    session.loadAndDescribe();

    context_ = session.defaultContext();
    if (!request.context.empty()) {
        // An empty result means the name matched no context.
        context_ = ofxContextFromName(request.context);
        if (context_.empty()) throw HostError("unknown context '" + request.context + "'");
    }
    // Clips are checked against the chosen context's descriptor, because a plug-in may define
    // different clips in each context.
    Effect& contextDescriptor = session.describeInContext(context_);
    if (!contextDescriptor.clip(kOfxImageEffectOutputClipName))
        throw HostError("the plug-in defines no Output clip in the " + contextShortName(context_) + " context");

    // Every input (of the first frame) is read before the instance exists, so a bad file fails early.
    for (std::size_t i = 0; i < request.inputs.size(); ++i) {
        const auto& [clipName, file] = request.inputs[i];
        Clip* clip = contextDescriptor.clip(clipName);
        // Naming the output clip is rejected like an unknown name, with the same list of
        // suggestions.
        if (!clip || clipName == kOfxImageEffectOutputClipName)
            throw HostError(unknownClip(contextDescriptor, clipName));
        for (const InputFile& seen : inputFiles_)
            if (seen.clip == clipName) throw HostError("input clip '" + clipName + "' is given twice");
        try {
            // get() waits for the matching read and rethrows its failure. When an earlier check
            // throws, each std::async future left in `reads` still blocks in its destructor until
            // its read ends.
            inputFiles_.push_back({clipName, file, reads[i].get()});
        } catch (const ImageFileError& e) {
            throw HostError(e.what());
        }
    }
    for (const auto& clip : contextDescriptor.clips()) {
        // Optional clips may stay unconnected; every other input clip must appear in --input.
        if (clip->name() == kOfxImageEffectOutputClipName || clip->props().integer(kOfxImageClipPropOptional)) continue;
        bool given = false;
        for (const InputFile& in : inputFiles_) given = given || in.clip == clip->name();
        if (!given)
            throw HostError("input clip '" + clip->name() + "' is required: give --input " + clip->name() + "=FILE");
    }

    // --size wins over any input image; with neither, the render has no size and stops.
    int fullWidth = 0;
    int fullHeight = 0;
    if (request.size) {
        fullWidth = request.size->first;
        fullHeight = request.size->second;
    } else if (!inputFiles_.empty()) {
        // The project is as big as the first clip the plug-in defined that has an image.
        for (const auto& clip : contextDescriptor.clips()) {
            for (const InputFile& in : inputFiles_) {
                // The width test keeps the first match; later clips do not override it.
                if (in.clip == clip->name() && fullWidth == 0) {
                    fullWidth = in.first.fullWidth;
                    fullHeight = in.first.fullHeight;
                }
            }
        }
    } else {
        throw HostError("no input image: give --input CLIP=FILE or --size WIDTHxHEIGHT");
    }
    // The project keeps the full size, while the pixel buffers use the scaled size: 1920x1080 at
    // 0.5 gives a 960x540 output.
    width_ = scaled(fullWidth, scale);
    height_ = scaled(fullHeight, scale);
    output_ = std::make_shared<PixelBuffer>(width_, height_, request.outputDepth, request.rowPadding,
                                            request.negativeRowBytes, imageAllocator());

    // The callback captures the locals by reference and writes project size, frame range, rates
    // and output depth onto the new effect, then attaches the output buffer and the decoded
    // inputs.
    instance_ = &session.createInstance(context_, [&](Effect& effect) {
        PropertySet& p = effect.props();
        const double project[2] = {double(fullWidth), double(fullHeight)};
        p.setDoubleN(kOfxImageEffectPropProjectSize, 2, project);
        p.setDoubleN(kOfxImageEffectPropProjectExtent, 2, project);
        p.setDouble(kOfxImageEffectPropFrameRate, 0, request.fps);
        // Frames are counted inclusively: a time line from 1 to 100 gives a duration of 100.
        p.setDouble(kOfxImageEffectInstancePropEffectDuration, 0, last - first + 1.0);
        effect.renderScale = {scale, scale};
        for (const auto& clip : effect.clips()) {
            const double range[2] = {first, last};
            clip->props().setDoubleN(kOfxImageEffectPropFrameRange, 2, range);
            clip->props().setDoubleN(kOfxImageEffectPropUnmappedFrameRange, 2, range);
            clip->props().setDouble(kOfxImageEffectPropFrameRate, 0, request.fps);
            clip->props().setDouble(kOfxImageEffectPropUnmappedFrameRate, 0, request.fps);
            if (clip->name() == kOfxImageEffectOutputClipName) {
                clip->props().setString(kOfxImageEffectPropPixelDepth, 0, ofxNameOf(request.outputDepth));
                clip->props().setString(kOfxImageClipPropUnmappedPixelDepth, 0, ofxNameOf(request.outputDepth));
                // The output clip's rectangle is given in full project pixels, even though the
                // buffer holds the scaled image.
                clip->connect(output_, {0, 0, project[0], project[1]});
            }
        }
        // The first-frame images move into their buffers; inputFiles_ keeps only the clip names
        // and file names for later frames.
        for (InputFile& in : inputFiles_) connectInput(effect, in.clip, std::move(in.first));
    });

    // Presets come first, so a --set for the same parameter overrides the preset's value.
    // checkPresses runs last and reports a bad --press-at before any render work.
    for (const std::string& preset : request.presets) applyPreset(preset);
    for (const auto& [name, value] : request.sets) setParam(name, value);
    applyKeyframes();
    checkPresses();
}

HostedEffect::~HostedEffect() = default;

HostedEffect::ScaledImage HostedEffect::readScaled(const std::string& path, double scale) {
    ScaledImage in;
    FloatImage full = readImageFile(path);
    in.read = true;
    in.fullWidth = full.width;
    in.fullHeight = full.height;
    const int width = scaled(full.width, scale), height = scaled(full.height, scale);
    // Resizing is skipped when the scaled size matches the file's size, for example at scale 1.
    in.image = width == full.width && height == full.height ? std::move(full) : resizeImage(full, width, height);
    return in;
}

void HostedEffect::connectInput(Effect& effect, const std::string& clipName, ScaledImage in) {
    // Inputs are always held as float pixels, whatever the output depth, and use the same padding
    // and row direction as the output.
    auto buffer = std::make_shared<PixelBuffer>(in.image.width, in.image.height, BitDepth::Float, request_.rowPadding,
                                                request_.negativeRowBytes, imageAllocator());
    buffer->fill(in.image);
    // Replacing the map entry drops the previous frame's buffer for that clip, so padding checks
    // and readability changes see only the current image.
    inputs_[clipName] = buffer;
    if (Clip* clip = effect.clip(clipName)) clip->connect(buffer, {0, 0, double(in.fullWidth), double(in.fullHeight)});
}

HostedEffect::FrameInputs HostedEffect::readInputsFor(int frame) const {
    FrameInputs images(inputFiles_.size());
    for (std::size_t i = 0; i < inputFiles_.size(); ++i) {
        // Inputs without a frame pattern keep their first image. Their entries stay unread (`read`
        // false), and connectInputs skips them.
        if (!hasFramePattern(inputFiles_[i].file)) continue;
        try {
            // Runs on a read-ahead thread, so it only reads inputFiles_ and request_ and changes
            // no member.
            images[i] = readScaled(frameFileName(inputFiles_[i].file, frame), request_.renderScale);
        } catch (const ImageFileError& e) {
            throw HostError(e.what());
        }
    }
    return images;
}

void HostedEffect::connectInputs(FrameInputs images) {
    // The images line up with inputFiles_ by index, as readInputsFor built them.
    for (std::size_t i = 0; i < images.size() && i < inputFiles_.size(); ++i)
        if (images[i].read) connectInput(*instance_, inputFiles_[i].clip, std::move(images[i]));
}

void HostedEffect::applyPreset(const std::string& nameOrFile) {
    const PresetValues preset =
        readPreset(nameOrFile, bundle_->bundlePath(), session_->descriptor().props().str(kOfxPropLabel));
    std::string missing;
    for (const auto& [name, value] : preset.values) {
        Param* param = instance_->params().find(name);
        // Names the plug-in lacks, or that hold no value, are collected for one warning rather
        // than failing the render.
        if (!param || !hasValue(param->kind())) {
            missing += (missing.empty() ? "" : ", ") + name;
            continue;
        }
        try {
            // Each value goes through setParam, so the plug-in hears of every change just as it
            // would for --set.
            setParam(name, value);
        } catch (const HostError& e) {
            throw HostError("preset '" + preset.path + "': " + e.what());
        }
    }
    // A preset saved by another version of the effect may name parameters this one lacks.
    if (!missing.empty())
        std::cerr << "ofxhost: warning: preset '" << preset.path << "' sets parameters the plug-in lacks: " << missing
                  << std::endl;
    // Kept for the report's "presets" list.
    presetFiles_.push_back(preset.path);
}

void HostedEffect::pressButton(const std::string& name) {
    Param* param = instance_->params().find(name);
    if (!param) throw HostError(unknownParam(instance_->params(), name));
    if (param->kind() != ParamKind::PushButton) throw HostError("parameter '" + name + "' is not a push button");
    // A push button holds no value; pressing it is only the changed notice, sent as a user edit,
    // followed by any changes the plug-in makes in reply.
    session_->sendParamChanged(name, kOfxChangeUserEdited);
    session_->dispatchPluginChanges();
}

// Every --press-at names a push button and a frame this render reaches, so that none is silently left out.
void HostedEffect::checkPresses() const {
    for (const ButtonPress& press : request_.presses) {
        const Param* param = instance_->params().find(press.name);
        if (!param) throw HostError("--press-at: " + unknownParam(instance_->params(), press.name));
        if (param->kind() != ParamKind::PushButton)
            throw HostError("--press-at: parameter '" + press.name + "' is not a push button");
        // For a single-frame render the press frame must equal the render time; for a sequence it
        // must match one of the runs' frames.
        bool rendered = request_.frames.empty() && press.frame == request_.time;
        for (const FrameRun& run : request_.frames)
            for (int frame : run.frames()) rendered = rendered || frame == press.frame;
        if (!rendered)
            throw HostError("--press-at: frame " + std::to_string(press.frame) + " is not among the rendered frames");
    }
}

void HostedEffect::pressButtonsAt(double time) {
    // Times and frames are compared exactly, so a press fires only on a whole-frame time equal to
    // its frame.
    for (const ButtonPress& press : request_.presses)
        if (press.frame == time) pressButton(press.name);
}

// Not an OFX action: our plug-ins wait in it for the jobs an instance started (an analysis tool's run).
void HostedEffect::waitForBackgroundWork() {
    // Sent with call rather than require, so its status is not checked; a plug-in that lacks this
    // action does not stop the render.
    session_->call("com.vantrelvfx.ActionWaitForBackgroundWork", instance_->handle(), nullptr, nullptr);
    session_->dispatchPluginChanges();
}

void HostedEffect::setParam(const std::string& name, const std::string& value) {
    Param* param = instance_->params().find(name);
    if (!param) throw HostError(unknownParam(instance_->params(), name));
    // The value is set at the render time; setParamFromText throws when the text does not fit the
    // parameter's kind.
    setParamFromText(*param, value, request_.time);
    session_->sendParamChanged(name, kOfxChangeUserEdited);
    // Dispatching now applies any parameter changes the plug-in makes in reply before the next
    // --set reaches it.
    session_->dispatchPluginChanges();
}

void HostedEffect::applyKeyframes() {
    for (const KeyframeSetting& key : request_.keyframes) {
        Param* param = instance_->params().find(key.name);
        if (!param) throw HostError(unknownParam(instance_->params(), key.name));
        // A parameter given by both --set and --keyframe is rejected, because the result would
        // depend on the order of the two.
        for (const auto& set : request_.sets)
            if (set.first == key.name)
                throw HostError("parameter '" + key.name + "' is given both --set and --keyframe");
        // Only parameters whose animates flag is nonzero can take keys.
        if (!param->props().integer(kOfxParamPropAnimates, 0, 0))
            throw HostError("parameter '" + key.name + "' does not animate: use --set");
        setParamKeyFromText(*param, key.value, key.time);
        // An artist sets a key with the time line at that frame.
        host_.setTime(key.time);
        session_->sendParamChanged(key.name, kOfxChangeUserEdited);
        session_->dispatchPluginChanges();
        // The time goes back to the render time so the later steps see the frame being rendered.
        host_.setTime(request_.time);
    }
}

void HostedEffect::clipPreferences() {
    PluginSession& session = *session_;
    Effect& instance = *instance_;
    // Clip preferences: the plug-in may declare its output premultiplication.
    PropertySet prefs(false);
    for (const auto& clip : instance.clips()) {
        // Each clip is offered RGBA, its current pixel depth and square pixels, under a key
        // suffixed with the clip's name.
        prefs.defineString("OfxImageClipPropComponents_" + clip->name(), kOfxImageComponentRGBA);
        prefs.defineString("OfxImageClipPropDepth_" + clip->name(), clip->props().str(kOfxImageEffectPropPixelDepth));
        prefs.defineDouble("OfxImageClipPropPAR_" + clip->name(), 1.0);
    }
    prefs.defineDouble(kOfxImageEffectPropFrameRate, request_.fps);
    prefs.defineString(kOfxImageClipPropFieldOrder, kOfxImageFieldNone);
    prefs.defineString(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
    prefs.defineInt(kOfxImageClipPropContinuousSamples, 0);
    prefs.defineInt(kOfxImageEffectFrameVarying, 0);
    // Only the output premultiplication is read back; the other answers are ignored. Without
    // kOfxStatOK the output clip keeps the premultiplication it had.
    if (session.require(kOfxImageEffectActionGetClipPreferences, instance.handle(), nullptr, &prefs) == kOfxStatOK) {
        instance.clip(kOfxImageEffectOutputClipName)
            ->props()
            .setString(kOfxImageEffectPropPreMultiplication, 0,
                       prefs.str(kOfxImageEffectPropPreMultiplication).c_str());
    }
}

std::string HostedEffect::identityAt(double time) {
    Effect& instance = *instance_;
    // The identity question covers the whole scaled output image.
    const int window[4] = {0, 0, width_, height_};
    PropertySet in(false);
    in.defineDouble(kOfxPropTime, time);
    in.defineString(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
    in.defineInt(kOfxImageEffectPropRenderWindow, std::vector<int>(window, window + 4));
    defineRenderScale(in, request_.renderScale);
    PropertySet out(false);
    // The name starts empty; a plug-in that answers identity sets it to the clip to pass through.
    out.defineString(kOfxPropName, "");
    out.defineDouble(kOfxPropTime, time);
    const OfxStatus status = session_->require(kOfxImageEffectActionIsIdentity, instance.handle(), &in, &out);
    const std::string clipName = out.str(kOfxPropName);
    // A non-OK status or an empty name both mean the frame must be rendered.
    if (status != kOfxStatOK || clipName.empty()) return "";
    Clip* source = instance.clip(clipName);
    if (!source) throw HostError("the plug-in named the unknown clip '" + clipName + "' as identity");
    // The output is cleared first, so a source clip without pixels leaves a blank image rather
    // than the previous frame.
    output_->clear();
    if (source->pixels()) output_->fill(source->pixels()->toFloat());
    return clipName;
}

namespace {

// Begin and end of a sequence get the same arguments, so the plug-in sees matching frame range,
// step and scale in both.
void defineSequenceArgs(PropertySet& args, const SequenceRange& range, bool sequential, double scale) {
    args.defineDouble(kOfxImageEffectPropFrameRange, std::vector<double>{range.first, range.last});
    args.defineDouble(kOfxImageEffectPropFrameStep, range.step);
    args.defineInt(kOfxPropIsInteractive, 0);
    defineRenderScale(args, scale);
    args.defineInt(kOfxImageEffectPropSequentialRenderStatus, sequential ? 1 : 0);
    args.defineInt(kOfxImageEffectPropInteractiveRenderStatus, 0);
    defineGpuOff(args);
}

}  // namespace

void HostedEffect::beginSequence(const SequenceRange& range, bool sequential) {
    PropertySet begin(false);
    defineSequenceArgs(begin, range, sequential, request_.renderScale);
    // Begin uses require, while end accepts only OK or reply-default and throws on any other
    // status.
    session_->require(kOfxImageEffectActionBeginSequenceRender, instance_->handle(), &begin, nullptr);
}

void HostedEffect::endSequence(const SequenceRange& range, bool sequential) {
    PropertySet end(false);
    defineSequenceArgs(end, range, sequential, request_.renderScale);
    const OfxStatus status = session_->call(kOfxImageEffectActionEndSequenceRender, instance_->handle(), &end, nullptr);
    if (status != kOfxStatOK && status != kOfxStatReplyDefault)
        throw HostError(std::string(kOfxImageEffectActionEndSequenceRender) + " failed: " + statusName(status));
}

void HostedEffect::closeQuietly(const SequenceRange& range, bool sequential) {
    // Messages from the close are held and released with the same false flag renderAt uses for a
    // failure, so the error already being reported stays the one line shown.
    host_.holdMessages();
    try {
        endSequence(range, sequential);
    } catch (const HostError&) {}
    host_.releaseMessages(false);
}

void HostedEffect::renderAt(double time, bool sequential) {
    Effect& instance = *instance_;
    const int window[4] = {0, 0, width_, height_};
    PropertySet args(false);
    args.defineDouble(kOfxPropTime, time);
    args.defineString(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
    args.defineInt(kOfxImageEffectPropRenderWindow, std::vector<int>(window, window + 4));
    defineRenderScale(args, request_.renderScale);
    args.defineInt(kOfxImageEffectPropSequentialRenderStatus, sequential ? 1 : 0);
    args.defineInt(kOfxImageEffectPropInteractiveRenderStatus, 0);
    args.defineInt(kOfxImageEffectPropRenderQualityDraft, 0);
    defineGpuOff(args);
    // With CUDA images the plug-in is told CUDA is on, with the null stream left from
    // defineGpuOff.
    if (request_.cudaImages) {
        // No stream: the legacy default stream, which a CUDA host may hand over too.
        args.setInt(kOfxImageEffectPropCudaEnabled, 0, 1);
    }

    // The abort counter is armed before the call, so abortAnswered() below reflects this render
    // only.
    instance.startAbortCount(request_.abortAfter);
    host_.holdMessages();
    // With mapped CUDA images the host side is made unreadable for the render and readable again
    // after, so the host never reads pixels the plug-in is still writing.
    setImagesReadable(false);
    const Clock::time_point started = Clock::now();
    const OfxStatus status = session_->call(kOfxImageEffectActionRender, instance.handle(), &args, nullptr);
    renderSeconds_ = secondsSince(started);
    setImagesReadable(true);
    abortChecks_ = instance.abortChecks();
    // kOfxStatReplyDefault counts as success, like kOfxStatOK.
    const bool failed = status != kOfxStatOK && status != kOfxStatReplyDefault;
    const bool aborted = instance.abortAnswered();
    // Held messages are released with true only when the frame succeeded; a failure puts them into
    // the error line instead.
    const std::vector<HostMessage> said = host_.releaseMessages(!failed && !aborted);
    if (failed)
        throw HostError(std::string(kOfxImageEffectActionRender) + " failed: " + statusName(status) + pluginSaid(said));
    // A frame the host asked to abort is unfinished, whatever the plug-in answered.
    if (aborted)
        throw HostError("the render was aborted: the host answered abort from check " +
                        std::to_string(request_.abortAfter) + " on and the plug-in made " +
                        std::to_string(abortChecks_) + pluginSaid(said));
}

PixelAllocator HostedEffect::imageAllocator() const {
    // Mapped memory is used only for CUDA images; otherwise the default allocator is used.
    return request_.cudaImages ? mappedPixelAllocator() : PixelAllocator{};
}

void HostedEffect::setImagesReadable(bool readable) {
    if (!request_.cudaImages) return;
    setMappedPixelsReadable(*output_, readable);
    for (auto& [clip, buffer] : inputs_) setMappedPixelsReadable(*buffer, readable);
}

void HostedEffect::checkPadding() {
    // Without row padding there is nothing to damage, so the check is skipped.
    if (request_.rowPadding == 0) return;
    const std::vector<int> damaged = output_->rowsWithDamagedPadding();
    if (!damaged.empty())
        throw HostError("the plug-in wrote into the row padding of the output image (rows " + rowsText(damaged) + ")");
    for (const auto& [clipName, buffer] : inputs_) {
        const std::vector<int> inputDamage = buffer->rowsWithDamagedPadding();
        if (!inputDamage.empty())
            throw HostError("the plug-in wrote into the row padding of input '" + clipName + "' (rows " +
                            rowsText(inputDamage) + ")");
    }
}

// Renders one frame at the request time as a one-frame sequence that is not sequential. When the
// plug-in answers identity, the source image is already in the output and begin, render and end
// are skipped.
void HostedEffect::render() {
    const double time = request_.time;
    clipPreferences();
    abortChecks_ = 0;
    renderSeconds_ = 0.0;
    // The single frame is reported to progress as 1 of 1.
    host_.progress().beginFrame(1, 1, time);
    pressButtonsAt(time);
    identity_ = identityAt(time);
    if (identity_.empty()) {
        const SequenceRange run{time, time, 1.0};
        beginSequence(run, false);
        try {
            renderAt(time, false);
        } catch (...) {
            // The sequence is closed even when the render failed; the failure stays the one line reported.
            closeQuietly(run, false);
            throw;
        }
        // endSequence runs outside the try, so its own failure is reported as is.
        endSequence(run, false);
    }
    progress_ = host_.progress().endFrame();
    // Checked after endSequence, so writes during the sequence's end are caught too.
    checkPadding();
}

namespace {

// Local wall-clock time for log lines: "2024-05-01 13:02:07".
std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

// A frame's failure when the render stops at it.
struct FrameFailed : HostError {
    using HostError::HostError;
};

}  // namespace

// Walks every run, presses buttons, connects read-ahead inputs, renders or takes the identity
// image, then writes each file on a background thread. Returns one JSON entry per frame, in
// file-write order, with errors listed under --continue.
nlohmann::ordered_json HostedEffect::renderFrames() {
    using json = nlohmann::ordered_json;
    clipPreferences();
    json frames = json::array();
    std::vector<int> order;
    // The frames are flattened in run order, so `count` and each frame's index (1 to count) span
    // all runs.
    for (const FrameRun& run : request_.frames)
        for (int frame : run.frames()) order.push_back(frame);
    const int count = static_cast<int>(order.size());
    bool patterned = false;
    for (const InputFile& in : inputFiles_) patterned = patterned || hasFramePattern(in.file);
    progress_ = ProgressStats{};
    failed_.clear();

    // With --continue a failure is reported on its own line and the range goes on; else it ends the render.
    auto frameFailed = [&](int frame, const std::string& message) {
        // Without --continue the failure leaves the loop as FrameFailed, which the run's catch
        // below recognises.
        if (!request_.keepGoing) throw FrameFailed("frame " + std::to_string(frame) + ": " + message);
        std::cerr << "ofxhost: frame " << frame << ": " << message << std::endl;
        failed_.push_back(frame);
        frames.push_back({{"frame", frame}, {"error", message}});
    };

    // At most one frame ahead: the next frame's inputs read while this one renders.
    std::future<FrameInputs> nextInputs;
    auto readAhead = [&](std::size_t k) {
        if (patterned && k < order.size())
            nextInputs = std::async(std::launch::async, [this, frame = order[k]] { return readInputsFor(frame); });
    };
    // At most one frame behind: the previous frame's file written while this one renders.
    struct PendingWrite {
        int index = 0;
        int frame = 0;
        std::string file;
        json entry;
        Clock::time_point started;
        std::future<void> done;
    };
    std::optional<PendingWrite> pending;
    auto finishWrite = [&] {
        if (!pending) return;
        PendingWrite w = std::move(*pending);
        pending.reset();
        try {
            w.done.get();
        } catch (const ImageFileError& e) {
            frameFailed(w.frame, e.what());
            return;
        }
        const double seconds = secondsSince(w.started);
        w.entry["seconds"] = seconds;
        frames.push_back(std::move(w.entry));
        host_.progress().note("[" + timestamp() + "] wrote " + w.file + " (" + std::to_string(w.index) + " of " +
                              std::to_string(count) + ") in " + secondsText(seconds) + " s");
    };

    // The constructor already read the first frame's inputs, so the first read-ahead is for the
    // second frame in order.
    readAhead(1);
    std::size_t k = 0;
    for (const FrameRun& run : request_.frames) {
        const std::vector<int> list = run.frames();
        // A range renders in order on this one instance; a single frame of a list is a jump, as when scrubbing.
        const bool sequential = list.size() > 1;
        const SequenceRange range{double(run.first), double(run.last), double(run.step)};
        beginSequence(range, sequential);
        try {
            for (int frame : list) {
                const Clock::time_point started = Clock::now();
                const int index = static_cast<int>(++k);
                std::string error;
                FloatImage picture;
                ProgressStats progress;
                try {
                    host_.setTime(frame);
                    host_.progress().beginFrame(index, count, frame);
                    pressButtonsAt(frame);
                    // For frame k (counted from 1) the future holds order[k-1]; readAhead(k) then
                    // starts order[k]. At k=2 the read of the third frame starts before the second
                    // frame's inputs are connected.
                    if (k > 1 && nextInputs.valid()) {
                        std::future<FrameInputs> mine = std::move(nextInputs);
                        readAhead(k);
                        connectInputs(mine.get());
                    } else if (k > 1) {
                        readAhead(k);
                    }
                    abortChecks_ = 0;
                    renderSeconds_ = 0.0;
                    identity_ = identityAt(frame);
                    if (identity_.empty()) renderAt(frame, sequential);
                    progress = host_.progress().endFrame();
                    progress_.add(progress);
                    checkPadding();
                    // The picture is copied out of the output buffer, because the next frame
                    // renders into that same buffer while this one is written.
                    picture = output_->toFloat();
                } catch (const HostError& e) {
                    // Closes the frame's progress so the next beginFrame starts clean.
                    host_.progress().endFrame();
                    error = e.what();
                }
                // The previous frame's file is reported before this frame.
                finishWrite();
                if (!error.empty()) {
                    frameFailed(frame, error);
                    // Reached only with --continue; otherwise frameFailed has already thrown.
                    continue;
                }
                const std::string file = frameFileName(request_.output, frame);
                PendingWrite w;
                w.index = index;
                w.frame = frame;
                w.file = file;
                w.started = started;
                w.entry = {{"frame", frame},
                           {"output", file},
                           {"identity", identity_.empty() ? json(nullptr) : json(identity_)},
                           {"abortChecks", abortChecks_},
                           {"progress", progress.json()},
                           {"renderSeconds", renderSeconds_}};
                // The write task holds its own file name, view and picture and does not touch this
                // object.
                w.done =
                    std::async(std::launch::async, [file, pngView = request_.pngView, picture = std::move(picture)] {
                        writeImageFile(file, picture, pngView);
                    });
                pending = std::move(w);
            }
        } catch (const FrameFailed&) {
            closeQuietly(range, sequential);
            // Frames before the failing one stay written.
            if (pending) pending->done.wait();
            throw;
        }
        endSequence(range, sequential);
    }
    // The last frame's write has no later frame to finish it, so it ends here.
    finishWrite();
    // Restores the request's time, which the report reads values at.
    host_.setTime(request_.time);
    return frames;
}

void HostedEffect::writeOutput(const std::string& path) {
    try {
        // writeImageFile's error becomes a HostError so the caller sees one error type.
        writeImageFile(path, output_->toFloat(), request_.pngView);
    } catch (const ImageFileError& e) {
        throw HostError(e.what());
    }
}

nlohmann::ordered_json HostedEffect::report() const {
    nlohmann::ordered_json report;
    report["output"] = request_.output;
    // A plug-in without an identifier reports an empty string rather than null.
    report["identifier"] = session_->plugin()->pluginIdentifier ? session_->plugin()->pluginIdentifier : "";
    report["context"] = contextShortName(context_);
    report["host"] = host_.options().name;
    report["width"] = width_;
    report["height"] = height_;
    report["time"] = request_.time;
    report["renderScale"] = request_.renderScale;
    report["outputDepth"] = shortNameOf(request_.outputDepth);
    report["rowPadding"] = request_.rowPadding;
    report["rowBytes"] = request_.negativeRowBytes ? "negative" : "positive";
    report["pngView"] = request_.pngView == PngView::Rolloff ? "rolloff" : "clamp";
    report["threads"] = host_.threadCount();
    report["abortChecks"] = abortChecks_;
    report["renderSeconds"] = renderSeconds_;
    report["progress"] = progress_.json();
    report["identity"] = identity_.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(identity_);
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    // Only --set parameters are listed, each read back at the request time; find() succeeds
    // because setParam already found each name.
    for (const auto& [name, value] : request_.sets)
        params[name] = paramValueJson(*instance_->params().find(name), request_.time);
    report["set"] = params;
    report["presets"] = presetFiles_;
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    // host_.messages() is reported as a whole, with the type, id and text of each message.
    for (const HostMessage& m : host_.messages())
        messages.push_back({{"type", m.type}, {"id", m.id}, {"text", m.text}});
    report["messages"] = messages;
    return report;
}

nlohmann::ordered_json renderFrame(Host& host, const RenderRequest& request) {
    // For a sequence the first frame's file is checked, as it is the first one written.
    const std::string firstOutput =
        request.frames.empty() ? request.output : frameFileName(request.output, request.frames.front().first);
    if (!request.frames.empty() && !hasFramePattern(request.output))
        throw HostError("with --frames, --output needs a frame number pattern such as out.####.exr or out.%04d.exr");
    try {
        // The output is checked before the plug-in is loaded, so an unwritable path fails before
        // any render work.
        checkImageFileWritable(firstOutput);
    } catch (const ImageFileError& e) {
        throw HostError(e.what());
    }
    HostedEffect effect(host, request);
    if (request.frames.empty()) {
        effect.render();
        effect.writeOutput(request.output);
        return effect.report();
    }
    // The wall time covers only the frame loop, not loading the plug-in or reading the first
    // inputs.
    const Clock::time_point started = Clock::now();
    nlohmann::ordered_json frames = effect.renderFrames();
    const double seconds = secondsSince(started);
    nlohmann::ordered_json report = effect.report();
    report["wallSeconds"] = seconds;
    report["fps"] = request.fps;
    report["frames"] = frames;
    // Lists the frames --continue skipped; without --continue a failure has thrown before this
    // point.
    report["failedFrames"] = effect.failedFrames();
    return report;
}

}  // namespace ofxhost
