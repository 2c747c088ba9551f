// The render driver: clip images, parameter edits, then the render actions in a host's order.
#include "host/cli/Render.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "host/Bundle.h"
#include "host/cli/Describe.h"
#include "host/cli/ParamText.h"

namespace ofxhost {

namespace {

std::string clipList(const Effect& effect) {
    std::string list;
    for (const auto& c : effect.clips()) {
        if (c->name() == kOfxImageEffectOutputClipName) continue;
        list += (list.empty() ? "" : ", ") + c->name();
    }
    return list.empty() ? "none" : list;
}

int scaled(int pixels, double scale) { return std::max(1, static_cast<int>(std::lround(pixels * scale))); }

void defineRenderScale(PropertySet& args, double scale) {
    args.defineDouble(kOfxImageEffectPropRenderScale, std::vector<double>{scale, scale});
}

void defineGpuOff(PropertySet& args) {
    args.defineInt(kOfxImageEffectPropOpenGLEnabled, 0);
    args.defineInt(kOfxImageEffectPropCudaEnabled, 0);
    args.definePointer(kOfxImageEffectPropCudaStream, nullptr);
    args.defineInt(kOfxImageEffectPropOpenCLEnabled, 0);
    args.defineInt(kOfxImageEffectPropMetalEnabled, 0);
}

std::string rowsText(const std::vector<int>& rows) {
    std::string text;
    for (std::size_t i = 0; i < rows.size() && i < 8; ++i) text += (i ? ", " : "") + std::to_string(rows[i]);
    if (rows.size() > 8) text += ", ...";
    return text;
}

// What the plug-in posted while an action ran, for the one line that reports the action's failure.
std::string pluginSaid(const std::vector<HostMessage>& messages) {
    std::string text;
    for (const HostMessage& m : messages) text += (text.empty() ? "" : "; ") + m.text;
    return text.empty() ? "" : " (the plug-in says: " + text + ")";
}

}  // namespace

HostedEffect::HostedEffect(Host& host, const RenderRequest& request) : host_(host), request_(request) {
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
        request_.time = request.frames.front().first;
    }
    host.setTime(request_.time);
    host.setTimeBounds(first, last);
    host.progress().configure(request.progressDisplay, host.options().progressCancelAfter);

    bundle_ = Bundle::open(request.bundlePath);
    session_ = std::make_unique<PluginSession>(host, *bundle_, bundle_->find(request.pluginId));
    PluginSession& session = *session_;
    session.loadAndDescribe();

    context_ = session.defaultContext();
    if (!request.context.empty()) {
        context_ = ofxContextFromName(request.context);
        if (context_.empty()) throw HostError("unknown context '" + request.context + "'");
    }
    Effect& contextDescriptor = session.describeInContext(context_);
    if (!contextDescriptor.clip(kOfxImageEffectOutputClipName))
        throw HostError("the plug-in defines no Output clip in the " + contextShortName(context_) + " context");

    // Read every input (of the first frame) before the instance exists, so a bad file fails early.
    const int firstFrame = static_cast<int>(request_.frames.empty() ? 0 : request_.frames.front().first);
    for (const auto& [clipName, file] : request.inputs) {
        Clip* clip = contextDescriptor.clip(clipName);
        if (!clip || clipName == kOfxImageEffectOutputClipName)
            throw HostError("unknown input clip '" + clipName + "' (clips: " + clipList(contextDescriptor) + ")");
        for (const InputFile& seen : inputFiles_)
            if (seen.clip == clipName) throw HostError("input clip '" + clipName + "' is given twice");
        const std::string path = request.frames.empty() ? file : frameFileName(file, firstFrame);
        try {
            inputFiles_.push_back({clipName, file, readImageFile(path)});
        } catch (const ImageFileError& e) {
            throw HostError(e.what());
        }
    }
    for (const auto& clip : contextDescriptor.clips()) {
        if (clip->name() == kOfxImageEffectOutputClipName || clip->props().integer(kOfxImageClipPropOptional)) continue;
        bool given = false;
        for (const InputFile& in : inputFiles_) given = given || in.clip == clip->name();
        if (!given)
            throw HostError("input clip '" + clip->name() + "' is required: give --input " + clip->name() + "=FILE");
    }

    int fullWidth = 0;
    int fullHeight = 0;
    if (request.size) {
        fullWidth = request.size->first;
        fullHeight = request.size->second;
    } else if (!inputFiles_.empty()) {
        // The project is as big as the first clip the plug-in defined that has an image.
        for (const auto& clip : contextDescriptor.clips()) {
            for (const InputFile& in : inputFiles_) {
                if (in.clip == clip->name() && fullWidth == 0) {
                    fullWidth = in.fullSize.width;
                    fullHeight = in.fullSize.height;
                }
            }
        }
    } else {
        throw HostError("no input image: give --input CLIP=FILE or --size WIDTHxHEIGHT");
    }
    const double scale = request.renderScale;
    width_ = scaled(fullWidth, scale);
    height_ = scaled(fullHeight, scale);
    output_ = std::make_shared<PixelBuffer>(width_, height_, request.outputDepth, request.rowPadding,
                                            request.negativeRowBytes, imageAllocator());

    instance_ = &session.createInstance(context_, [&](Effect& effect) {
        PropertySet& p = effect.props();
        const double project[2] = {double(fullWidth), double(fullHeight)};
        p.setDoubleN(kOfxImageEffectPropProjectSize, 2, project);
        p.setDoubleN(kOfxImageEffectPropProjectExtent, 2, project);
        p.setDouble(kOfxImageEffectPropFrameRate, 0, request.fps);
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
                clip->connect(output_, {0, 0, project[0], project[1]});
            }
        }
        for (const InputFile& in : inputFiles_) connectInput(effect, in.clip, in.fullSize);
    });

    for (const auto& [name, value] : request.sets) setParam(name, value);
    applyKeyframes();
    checkPresses();
}

HostedEffect::~HostedEffect() = default;

void HostedEffect::connectInput(Effect& effect, const std::string& clipName, const FloatImage& fullSize) {
    const double scale = request_.renderScale;
    const FloatImage scaledImage = resizeImage(fullSize, scaled(fullSize.width, scale), scaled(fullSize.height, scale));
    auto buffer = std::make_shared<PixelBuffer>(scaledImage.width, scaledImage.height, BitDepth::Float,
                                                request_.rowPadding, request_.negativeRowBytes, imageAllocator());
    buffer->fill(scaledImage);
    inputs_[clipName] = buffer;
    if (Clip* clip = effect.clip(clipName))
        clip->connect(buffer, {0, 0, double(fullSize.width), double(fullSize.height)});
}

void HostedEffect::loadInputsFor(int frame) {
    for (InputFile& in : inputFiles_) {
        if (!hasFramePattern(in.file)) continue;
        try {
            in.fullSize = readImageFile(frameFileName(in.file, frame));
        } catch (const ImageFileError& e) {
            throw HostError(e.what());
        }
        connectInput(*instance_, in.clip, in.fullSize);
    }
}

void HostedEffect::pressButton(const std::string& name) {
    Param* param = instance_->params().find(name);
    if (!param) throw HostError("unknown parameter '" + name + "'");
    if (param->kind() != ParamKind::PushButton) throw HostError("parameter '" + name + "' is not a push button");
    session_->sendParamChanged(name, kOfxChangeUserEdited);
    session_->dispatchPluginChanges();
}

// Every --press-at names a push button and a frame this render reaches, so that none is silently left out.
void HostedEffect::checkPresses() const {
    for (const ButtonPress& press : request_.presses) {
        const Param* param = instance_->params().find(press.name);
        if (!param) throw HostError("--press-at: unknown parameter '" + press.name + "'");
        if (param->kind() != ParamKind::PushButton)
            throw HostError("--press-at: parameter '" + press.name + "' is not a push button");
        bool rendered = request_.frames.empty() && press.frame == request_.time;
        for (const FrameRun& run : request_.frames)
            for (int frame : run.frames()) rendered = rendered || frame == press.frame;
        if (!rendered)
            throw HostError("--press-at: frame " + std::to_string(press.frame) + " is not among the rendered frames");
    }
}

void HostedEffect::pressButtonsAt(double time) {
    for (const ButtonPress& press : request_.presses)
        if (press.frame == time) pressButton(press.name);
}

// Not an OFX action: our plug-ins wait in it for the jobs an instance started (an analysis tool's run).
void HostedEffect::waitForBackgroundWork() {
    session_->call("com.vantrelvfx.ActionWaitForBackgroundWork", instance_->handle(), nullptr, nullptr);
    session_->dispatchPluginChanges();
}

void HostedEffect::setParam(const std::string& name, const std::string& value) {
    Param* param = instance_->params().find(name);
    if (!param) throw HostError("unknown parameter '" + name + "'");
    setParamFromText(*param, value, request_.time);
    session_->sendParamChanged(name, kOfxChangeUserEdited);
    session_->dispatchPluginChanges();
}

void HostedEffect::applyKeyframes() {
    for (const KeyframeSetting& key : request_.keyframes) {
        Param* param = instance_->params().find(key.name);
        if (!param) throw HostError("unknown parameter '" + key.name + "'");
        for (const auto& set : request_.sets)
            if (set.first == key.name)
                throw HostError("parameter '" + key.name + "' is given both --set and --keyframe");
        if (!param->props().integer(kOfxParamPropAnimates, 0, 0))
            throw HostError("parameter '" + key.name + "' does not animate: use --set");
        setParamKeyFromText(*param, key.value, key.time);
        // An artist sets a key with the time line at that frame.
        host_.setTime(key.time);
        session_->sendParamChanged(key.name, kOfxChangeUserEdited);
        session_->dispatchPluginChanges();
        host_.setTime(request_.time);
    }
}

void HostedEffect::clipPreferences() {
    PluginSession& session = *session_;
    Effect& instance = *instance_;
    // Clip preferences: the plug-in may declare its output premultiplication.
    PropertySet prefs(false);
    for (const auto& clip : instance.clips()) {
        prefs.defineString("OfxImageClipPropComponents_" + clip->name(), kOfxImageComponentRGBA);
        prefs.defineString("OfxImageClipPropDepth_" + clip->name(), clip->props().str(kOfxImageEffectPropPixelDepth));
        prefs.defineDouble("OfxImageClipPropPAR_" + clip->name(), 1.0);
    }
    prefs.defineDouble(kOfxImageEffectPropFrameRate, request_.fps);
    prefs.defineString(kOfxImageClipPropFieldOrder, kOfxImageFieldNone);
    prefs.defineString(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
    prefs.defineInt(kOfxImageClipPropContinuousSamples, 0);
    prefs.defineInt(kOfxImageEffectFrameVarying, 0);
    if (session.require(kOfxImageEffectActionGetClipPreferences, instance.handle(), nullptr, &prefs) == kOfxStatOK) {
        instance.clip(kOfxImageEffectOutputClipName)
            ->props()
            .setString(kOfxImageEffectPropPreMultiplication, 0,
                       prefs.str(kOfxImageEffectPropPreMultiplication).c_str());
    }
}

std::string HostedEffect::identityAt(double time) {
    Effect& instance = *instance_;
    const int window[4] = {0, 0, width_, height_};
    PropertySet in(false);
    in.defineDouble(kOfxPropTime, time);
    in.defineString(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
    in.defineInt(kOfxImageEffectPropRenderWindow, std::vector<int>(window, window + 4));
    defineRenderScale(in, request_.renderScale);
    PropertySet out(false);
    out.defineString(kOfxPropName, "");
    out.defineDouble(kOfxPropTime, time);
    const OfxStatus status = session_->require(kOfxImageEffectActionIsIdentity, instance.handle(), &in, &out);
    const std::string clipName = out.str(kOfxPropName);
    if (status != kOfxStatOK || clipName.empty()) return "";
    Clip* source = instance.clip(clipName);
    if (!source) throw HostError("the plug-in named the unknown clip '" + clipName + "' as identity");
    output_->clear();
    if (source->pixels()) output_->fill(source->pixels()->toFloat());
    return clipName;
}

namespace {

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
    if (request_.cudaImages) {
        // No stream: the legacy default stream, which a CUDA host may hand over too.
        args.setInt(kOfxImageEffectPropCudaEnabled, 0, 1);
    }

    instance.startAbortCount(request_.abortAfter);
    host_.holdMessages();
    setImagesReadable(false);
    const OfxStatus status = session_->call(kOfxImageEffectActionRender, instance.handle(), &args, nullptr);
    setImagesReadable(true);
    abortChecks_ = instance.abortChecks();
    const bool failed = status != kOfxStatOK && status != kOfxStatReplyDefault;
    const bool aborted = instance.abortAnswered();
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
    return request_.cudaImages ? mappedPixelAllocator() : PixelAllocator{};
}

void HostedEffect::setImagesReadable(bool readable) {
    if (!request_.cudaImages) return;
    setMappedPixelsReadable(*output_, readable);
    for (auto& [clip, buffer] : inputs_) setMappedPixelsReadable(*buffer, readable);
}

void HostedEffect::checkPadding() {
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

void HostedEffect::render() {
    const double time = request_.time;
    clipPreferences();
    abortChecks_ = 0;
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
        endSequence(run, false);
    }
    progress_ = host_.progress().endFrame();
    checkPadding();
}

nlohmann::ordered_json HostedEffect::renderFrames() {
    clipPreferences();
    nlohmann::ordered_json frames = nlohmann::ordered_json::array();
    int count = 0;
    for (const FrameRun& run : request_.frames) count += static_cast<int>(run.frames().size());
    int index = 0;
    progress_ = ProgressStats{};
    for (const FrameRun& run : request_.frames) {
        const std::vector<int> list = run.frames();
        // A range renders in order on this one instance; a single frame of a list is a jump, as when scrubbing.
        const bool sequential = list.size() > 1;
        const SequenceRange range{double(run.first), double(run.last), double(run.step)};
        beginSequence(range, sequential);
        for (int frame : list) {
            try {
                host_.setTime(frame);
                host_.progress().beginFrame(++index, count, frame);
                pressButtonsAt(frame);
                loadInputsFor(frame);
                abortChecks_ = 0;
                identity_ = identityAt(frame);
                if (identity_.empty()) renderAt(frame, sequential);
                const ProgressStats progress = host_.progress().endFrame();
                progress_.add(progress);
                checkPadding();
                const std::string file = frameFileName(request_.output, frame);
                writeOutput(file);
                frames.push_back({{"frame", frame},
                                  {"output", file},
                                  {"identity", identity_.empty() ? nlohmann::ordered_json(nullptr)
                                                                 : nlohmann::ordered_json(identity_)},
                                  {"abortChecks", abortChecks_},
                                  {"progress", progress.json()}});
            } catch (const HostError& e) {
                closeQuietly(range, sequential);
                throw HostError("frame " + std::to_string(frame) + ": " + e.what());
            }
        }
        endSequence(range, sequential);
    }
    host_.setTime(request_.time);
    return frames;
}

void HostedEffect::writeOutput(const std::string& path) {
    try {
        writeImageFile(path, output_->toFloat(), request_.pngView);
    } catch (const ImageFileError& e) {
        throw HostError(e.what());
    }
}

nlohmann::ordered_json HostedEffect::report() const {
    nlohmann::ordered_json report;
    report["output"] = request_.output;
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
    report["progress"] = progress_.json();
    report["identity"] = identity_.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(identity_);
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    for (const auto& [name, value] : request_.sets)
        params[name] = paramValueJson(*instance_->params().find(name), request_.time);
    report["set"] = params;
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (const HostMessage& m : host_.messages())
        messages.push_back({{"type", m.type}, {"id", m.id}, {"text", m.text}});
    report["messages"] = messages;
    return report;
}

nlohmann::ordered_json renderFrame(Host& host, const RenderRequest& request) {
    const std::string firstOutput =
        request.frames.empty() ? request.output : frameFileName(request.output, request.frames.front().first);
    if (!request.frames.empty() && !hasFramePattern(request.output))
        throw HostError("with --frames, --output needs a frame number pattern such as out.####.exr or out.%04d.exr");
    try {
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
    nlohmann::ordered_json frames = effect.renderFrames();
    nlohmann::ordered_json report = effect.report();
    report["fps"] = request.fps;
    report["frames"] = frames;
    return report;
}

}  // namespace ofxhost
