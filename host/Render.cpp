// The render driver: clip images, parameter edits, then the render actions in a host's order.
#include "Render.h"

#include <cmath>
#include <map>
#include <memory>

#include "Bundle.h"
#include "Describe.h"
#include "ParamText.h"

namespace ofxhost {

namespace {

// fullSize is the image as read from its file, before it is resized to the render scale.
struct InputImage {
    std::string clip;
    FloatImage fullSize;
};

// Lists the input clip names in the descriptor's order, joined by commas; it gives "none" when the
// only clip is the output. It is used only in the unknown-clip error message.
std::string clipList(const Effect& effect) {
    std::string list;
    for (const auto& c : effect.clips()) {
        if (c->name() == kOfxImageEffectOutputClipName) continue;
        list += (list.empty() ? "" : ", ") + c->name();
    }
    return list.empty() ? "none" : list;
}

// Rounds to the nearest pixel and never goes below 1. For example, 1920 at scale 0.5 gives 960,
// while 1 at scale 0.25 rounds to 0 and is raised to 1.
int scaled(int pixels, double scale) { return std::max(1, static_cast<int>(std::lround(pixels * scale))); }

void defineRenderScale(PropertySet& args, double scale) {
    args.defineDouble(kOfxImageEffectPropRenderScale, std::vector<double>{scale, scale});
}

// Every GPU switch is set to 0 and the CUDA stream to null, so each render argument set tells the
// plug-in that no GPU API is enabled.
void defineGpuOff(PropertySet& args) {
    args.defineInt(kOfxImageEffectPropOpenGLEnabled, 0);
    args.defineInt(kOfxImageEffectPropCudaEnabled, 0);
    args.definePointer(kOfxImageEffectPropCudaStream, nullptr);
    args.defineInt(kOfxImageEffectPropOpenCLEnabled, 0);
    args.defineInt(kOfxImageEffectPropMetalEnabled, 0);
}

std::string rowsText(const std::vector<int>& rows) {
    std::string text;
    // Lists at most the first 8 rows. With 10 damaged rows the text ends in ", ..." after the
    // eighth.
    for (std::size_t i = 0; i < rows.size() && i < 8; ++i) text += (i ? ", " : "") + std::to_string(rows[i]);
    if (rows.size() > 8) text += ", ...";
    return text;
}

// What the plug-in posted while an action ran, for the one line that reports the action's failure.
std::string pluginSaid(const std::vector<HostMessage>& messages) {
    std::string text;
    // An empty result adds nothing to the error, so no empty "(the plug-in says: )" is ever shown.
    for (const HostMessage& m : messages) text += (text.empty() ? "" : "; ") + m.text;
    return text.empty() ? "" : " (the plug-in says: " + text + ")";
}

}  // namespace

HostedEffect::HostedEffect(Host& host, const RenderRequest& request) : host_(host), request_(request) {
    // The range is written negated so that a NaN scale also fails: every comparison with NaN is
    // false.
    if (!(request.renderScale > 0.0 && request.renderScale <= 16.0))
        throw HostError("render scale must be above 0 and at most 16");
    host.setTime(request.time);
    // The time bounds are set to the single requested frame, so the plug-in sees a one-frame
    // timeline.
    host.setTimeBounds(request.time, request.time);

    bundle_ = Bundle::open(request.bundlePath);
    session_ = std::make_unique<PluginSession>(host, *bundle_, bundle_->find(request.pluginId));
    PluginSession& session = *session_;
    session.loadAndDescribe();

    context_ = session.defaultContext();
    if (!request.context.empty()) {
        // An explicit context name overrides the plug-in's default. A name that maps to no context
        // gives an empty string and is rejected.
        context_ = ofxContextFromName(request.context);
        if (context_.empty()) throw HostError("unknown context '" + request.context + "'");
    }
    Effect& contextDescriptor = session.describeInContext(context_);
    if (!contextDescriptor.clip(kOfxImageEffectOutputClipName))
        throw HostError("the plug-in defines no Output clip in the " + contextShortName(context_) + " context");

    // Read every input before the instance exists, so a bad file fails early.
    std::vector<InputImage> inputs;
    for (const auto& [clipName, file] : request.inputs) {
        Clip* clip = contextDescriptor.clip(clipName);
        if (!clip || clipName == kOfxImageEffectOutputClipName)
            throw HostError("unknown input clip '" + clipName + "' (clips: " + clipList(contextDescriptor) + ")");
        // Each duplicate check scans the inputs already read, so the second occurrence of a clip
        // name fails before its file is read.
        for (const InputImage& seen : inputs)
            if (seen.clip == clipName) throw HostError("input clip '" + clipName + "' is given twice");
        try {
            inputs.push_back({clipName, readImageFile(file)});
        } catch (const ImageFileError& e) {
            throw HostError(e.what());
        }
    }
    for (const auto& clip : contextDescriptor.clips()) {
        // Clips whose optional flag is nonzero may stay unconnected; every other input clip must
        // have been given a file.
        if (clip->name() == kOfxImageEffectOutputClipName || clip->props().integer(kOfxImageClipPropOptional)) continue;
        bool given = false;
        for (const InputImage& in : inputs) given = given || in.clip == clip->name();
        if (!given)
            throw HostError("input clip '" + clip->name() + "' is required: give --input " + clip->name() + "=FILE");
    }

    int fullWidth = 0;
    int fullHeight = 0;
    // An explicit size wins. Otherwise the descriptor's clip order decides, not the order of the
    // request. If the descriptor defines Source then Mask and only Mask is given, Mask sets the
    // size. The fullWidth == 0 test keeps the first match.
    if (request.size) {
        fullWidth = request.size->first;
        fullHeight = request.size->second;
    } else if (!inputs.empty()) {
        // The project is as big as the first clip the plug-in defined that has an image.
        for (const auto& clip : contextDescriptor.clips()) {
            for (const InputImage& in : inputs) {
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
    // Output pixels come from the project size at the render scale; for example, 1920x1080 at 0.5
    // gives 960x540.
    width_ = scaled(fullWidth, scale);
    height_ = scaled(fullHeight, scale);

    std::map<std::string, OfxRectD> inputRods;
    // Each input is resized to its own size at the render scale, independently of the project
    // size. Its region of definition keeps the full-size width and height.
    for (const InputImage& in : inputs) {
        const FloatImage scaledImage =
            resizeImage(in.fullSize, scaled(in.fullSize.width, scale), scaled(in.fullSize.height, scale));
        auto buffer = std::make_shared<PixelBuffer>(scaledImage.width, scaledImage.height, BitDepth::Float,
                                                    request.rowPadding, request.negativeRowBytes);
        buffer->fill(scaledImage);
        inputs_[in.clip] = buffer;
        inputRods[in.clip] = {0, 0, double(in.fullSize.width), double(in.fullSize.height)};
    }
    // Inputs are always float buffers; only the output uses the requested bit depth. Both use the
    // same row padding and row-byte sign.
    output_ = std::make_shared<PixelBuffer>(width_, height_, request.outputDepth, request.rowPadding,
                                            request.negativeRowBytes);

    // Project size and extent both get the full-size dimensions. Every clip gets the single-frame
    // range. The output is connected with the project rectangle, and each given input with its own
    // region. Optional clips without a file stay unconnected.
    instance_ = &session.createInstance(context_, [&](Effect& effect) {
        PropertySet& p = effect.props();
        const double project[2] = {double(fullWidth), double(fullHeight)};
        p.setDoubleN(kOfxImageEffectPropProjectSize, 2, project);
        p.setDoubleN(kOfxImageEffectPropProjectExtent, 2, project);
        effect.renderScale = {scale, scale};
        for (const auto& clip : effect.clips()) {
            const double range[2] = {request.time, request.time};
            clip->props().setDoubleN(kOfxImageEffectPropFrameRange, 2, range);
            clip->props().setDoubleN(kOfxImageEffectPropUnmappedFrameRange, 2, range);
            if (clip->name() == kOfxImageEffectOutputClipName) {
                clip->props().setString(kOfxImageEffectPropPixelDepth, 0, ofxNameOf(request.outputDepth));
                clip->props().setString(kOfxImageClipPropUnmappedPixelDepth, 0, ofxNameOf(request.outputDepth));
                clip->connect(output_, {0, 0, project[0], project[1]});
            } else if (inputs_.count(clip->name())) {
                clip->connect(inputs_[clip->name()], inputRods[clip->name()]);
            }
        }
    });

    // Edits are applied only after the instance exists, because setParam looks parameters up on
    // the instance.
    for (const auto& [name, value] : request.sets) setParam(name, value);
}

HostedEffect::~HostedEffect() = default;

void HostedEffect::setParam(const std::string& name, const std::string& value) {
    // The text is parsed at the request's time. The plug-in is then told of a user edit, and any
    // changes it makes in response are dispatched.
    Param* param = instance_->params().find(name);
    if (!param) throw HostError("unknown parameter '" + name + "'");
    setParamFromText(*param, value, request_.time);
    session_->sendParamChanged(name, kOfxChangeUserEdited);
    session_->dispatchPluginChanges();
}

void HostedEffect::render() {
    PluginSession& session = *session_;
    Effect& instance = *instance_;
    const double scale = request_.renderScale;
    const double time = request_.time;

    // Clip preferences: the plug-in may declare its output premultiplication.
    PropertySet prefs(false);
    for (const auto& clip : instance.clips()) {
        prefs.defineString("OfxImageClipPropComponents_" + clip->name(), kOfxImageComponentRGBA);
        prefs.defineString("OfxImageClipPropDepth_" + clip->name(), clip->props().str(kOfxImageEffectPropPixelDepth));
        prefs.defineDouble("OfxImageClipPropPAR_" + clip->name(), 1.0);
    }
    prefs.defineDouble(kOfxImageEffectPropFrameRate, 24.0);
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

    // The render window covers the whole scaled output, in pixels.
    const int window[4] = {0, 0, width_, height_};
    // Cleared first so that a later render() does not report a stale identity clip.
    identity_.clear();
    {
        PropertySet in(false);
        in.defineDouble(kOfxPropTime, time);
        in.defineString(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
        in.defineInt(kOfxImageEffectPropRenderWindow, std::vector<int>(window, window + 4));
        defineRenderScale(in, scale);
        PropertySet out(false);
        out.defineString(kOfxPropName, "");
        out.defineDouble(kOfxPropTime, time);
        const OfxStatus status = session.require(kOfxImageEffectActionIsIdentity, instance.handle(), &in, &out);
        const std::string clipName = out.str(kOfxPropName);
        // Identity needs kOfxStatOK and a non-empty clip name. The output is cleared, then filled
        // from the named clip's pixels; if that clip has no pixels, it stays cleared. The time in
        // out is not read.
        if (status == kOfxStatOK && !clipName.empty()) {
            Clip* source = instance.clip(clipName);
            if (!source) throw HostError("the plug-in named the unknown clip '" + clipName + "' as identity");
            output_->clear();
            if (source->pixels()) output_->fill(source->pixels()->toFloat());
            identity_ = clipName;
        }
    }

    if (identity_.empty()) {
        const double range[2] = {time, time};
        // Begin and end sequence get their arguments from this one lambda, so their arguments
        // always match.
        auto sequenceArgs = [&](PropertySet& args) {
            args.defineDouble(kOfxImageEffectPropFrameRange, std::vector<double>(range, range + 2));
            args.defineDouble(kOfxImageEffectPropFrameStep, 1.0);
            args.defineInt(kOfxPropIsInteractive, 0);
            defineRenderScale(args, scale);
            args.defineInt(kOfxImageEffectPropSequentialRenderStatus, 0);
            args.defineInt(kOfxImageEffectPropInteractiveRenderStatus, 0);
            defineGpuOff(args);
        };
        PropertySet begin(false);
        sequenceArgs(begin);
        session.require(kOfxImageEffectActionBeginSequenceRender, instance.handle(), &begin, nullptr);

        PropertySet args(false);
        args.defineDouble(kOfxPropTime, time);
        args.defineString(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
        args.defineInt(kOfxImageEffectPropRenderWindow, std::vector<int>(window, window + 4));
        defineRenderScale(args, scale);
        args.defineInt(kOfxImageEffectPropSequentialRenderStatus, 0);
        args.defineInt(kOfxImageEffectPropInteractiveRenderStatus, 0);
        args.defineInt(kOfxImageEffectPropRenderQualityDraft, 0);
        defineGpuOff(args);
        // The abort counter is armed just before the render call. Messages are held during the
        // call, and releaseMessages is told whether the render both succeeded and was not aborted.
        instance.startAbortCount(request_.abortAfter);
        host_.holdMessages();
        const OfxStatus status = session.call(kOfxImageEffectActionRender, instance.handle(), &args, nullptr);
        abortChecks_ = instance.abortChecks();
        // kOfxStatReplyDefault counts as success, just as kOfxStatOK does.
        const bool failed = status != kOfxStatOK && status != kOfxStatReplyDefault;
        const bool aborted = instance.abortAnswered();
        const std::vector<HostMessage> said = host_.releaseMessages(!failed && !aborted);

        // The sequence is closed even when the render failed.
        PropertySet end(false);
        sequenceArgs(end);
        const OfxStatus endStatus =
            session.call(kOfxImageEffectActionEndSequenceRender, instance.handle(), &end, nullptr);

        // These errors are raised only after end sequence has been called. A render failure is
        // reported first, then an abort, then a failed end sequence.
        if (failed)
            throw HostError(std::string(kOfxImageEffectActionRender) + " failed: " + statusName(status) +
                            pluginSaid(said));
        // A frame the host asked to abort is unfinished, whatever the plug-in answered.
        if (aborted)
            throw HostError("the render was aborted: the host answered abort from check " +
                            std::to_string(request_.abortAfter) + " on and the plug-in made " +
                            std::to_string(abortChecks_) + pluginSaid(said));
        if (endStatus != kOfxStatOK && endStatus != kOfxStatReplyDefault)
            throw HostError(std::string(kOfxImageEffectActionEndSequenceRender) + " failed: " + statusName(endStatus));
    }

    // The padding checks run only when padding was requested: first the output, then each input in
    // clip-name order, because inputs_ is a std::map.
    if (request_.rowPadding > 0) {
        const std::vector<int> damaged = output_->rowsWithDamagedPadding();
        if (!damaged.empty())
            throw HostError("the plug-in wrote into the row padding of the output image (rows " + rowsText(damaged) +
                            ")");
        for (const auto& [clipName, buffer] : inputs_) {
            const std::vector<int> inputDamage = buffer->rowsWithDamagedPadding();
            if (!inputDamage.empty())
                throw HostError("the plug-in wrote into the row padding of input '" + clipName + "' (rows " +
                                rowsText(inputDamage) + ")");
        }
    }
}

void HostedEffect::writeOutput(const std::string& path) {
    // The output is converted to float before writing. File errors become HostError, so callers
    // catch one type.
    try {
        writeImageFile(path, output_->toFloat());
    } catch (const ImageFileError& e) {
        throw HostError(e.what());
    }
}

nlohmann::ordered_json HostedEffect::report() const {
    nlohmann::ordered_json report;
    report["output"] = request_.output;
    // A null plug-in identifier is reported as an empty string.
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
    report["threads"] = host_.threadCount();
    report["abortChecks"] = abortChecks_;
    // identity is null when the full render ran, and otherwise the name of the clip that was
    // copied.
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
    try {
        // The output path is checked before the bundle is opened, so an unwritable path fails
        // before any plug-in code runs.
        checkImageFileWritable(request.output);
    } catch (const ImageFileError& e) {
        throw HostError(e.what());
    }
    HostedEffect effect(host, request);
    effect.render();
    effect.writeOutput(request.output);
    return effect.report();
}

}  // namespace ofxhost
