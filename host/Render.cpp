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

struct InputImage {
    std::string clip;
    FloatImage fullSize;
};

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

}  // namespace

nlohmann::ordered_json renderFrame(Host& host, const RenderRequest& request) {
    if (!(request.renderScale > 0.0 && request.renderScale <= 16.0))
        throw HostError("render scale must be above 0 and at most 16");
    try {
        checkImageFileWritable(request.output);
    } catch (const ImageFileError& e) {
        throw HostError(e.what());
    }
    host.setTime(request.time);
    host.setTimeBounds(request.time, request.time);

    std::unique_ptr<Bundle> bundle = Bundle::open(request.bundlePath);
    PluginSession session(host, *bundle, bundle->find(request.pluginId));
    session.loadAndDescribe();

    std::string context = session.defaultContext();
    if (!request.context.empty()) {
        context = ofxContextFromName(request.context);
        if (context.empty()) throw HostError("unknown context '" + request.context + "'");
    }
    Effect& contextDescriptor = session.describeInContext(context);
    if (!contextDescriptor.clip(kOfxImageEffectOutputClipName))
        throw HostError("the plug-in defines no Output clip in the " + contextShortName(context) + " context");

    // Read every input before the instance exists, so a bad file fails early.
    std::vector<InputImage> inputs;
    for (const auto& [clipName, file] : request.inputs) {
        Clip* clip = contextDescriptor.clip(clipName);
        if (!clip || clipName == kOfxImageEffectOutputClipName)
            throw HostError("unknown input clip '" + clipName + "' (clips: " + clipList(contextDescriptor) + ")");
        for (const InputImage& seen : inputs)
            if (seen.clip == clipName) throw HostError("input clip '" + clipName + "' is given twice");
        try {
            inputs.push_back({clipName, readImageFile(file)});
        } catch (const ImageFileError& e) {
            throw HostError(e.what());
        }
    }
    for (const auto& clip : contextDescriptor.clips()) {
        if (clip->name() == kOfxImageEffectOutputClipName || clip->props().integer(kOfxImageClipPropOptional)) continue;
        bool given = false;
        for (const InputImage& in : inputs) given = given || in.clip == clip->name();
        if (!given)
            throw HostError("input clip '" + clip->name() + "' is required: give --input " + clip->name() + "=FILE");
    }

    int fullWidth = 0;
    int fullHeight = 0;
    if (!inputs.empty()) {
        // The project is as big as the first clip the plug-in defined that has an image.
        for (const auto& clip : contextDescriptor.clips()) {
            for (const InputImage& in : inputs) {
                if (in.clip == clip->name() && fullWidth == 0) {
                    fullWidth = in.fullSize.width;
                    fullHeight = in.fullSize.height;
                }
            }
        }
    } else if (request.size) {
        fullWidth = request.size->first;
        fullHeight = request.size->second;
    } else {
        throw HostError("no input image: give --input CLIP=FILE or --size WIDTHxHEIGHT");
    }
    if (request.size && !inputs.empty()) {
        fullWidth = request.size->first;
        fullHeight = request.size->second;
    }
    const double scale = request.renderScale;
    const int width = scaled(fullWidth, scale);
    const int height = scaled(fullHeight, scale);

    std::map<std::string, std::shared_ptr<PixelBuffer>> buffers;
    for (const InputImage& in : inputs) {
        const FloatImage scaledImage = resizeImage(in.fullSize, scaled(in.fullSize.width, scale), scaled(in.fullSize.height, scale));
        auto buffer = std::make_shared<PixelBuffer>(scaledImage.width, scaledImage.height, BitDepth::Float, request.rowPadding);
        buffer->fill(scaledImage);
        buffers[in.clip] = buffer;
    }
    auto output = std::make_shared<PixelBuffer>(width, height, request.outputDepth, request.rowPadding);

    Effect& instance = session.createInstance(context, [&](Effect& effect) {
        PropertySet& p = effect.props();
        p.setDoubleN(kOfxImageEffectPropProjectSize, 2, std::vector<double>{double(fullWidth), double(fullHeight)}.data());
        p.setDoubleN(kOfxImageEffectPropProjectExtent, 2, std::vector<double>{double(fullWidth), double(fullHeight)}.data());
        effect.renderScale = {scale, scale};
        for (const auto& clip : effect.clips()) {
            const double range[2] = {request.time, request.time};
            clip->props().setDoubleN(kOfxImageEffectPropFrameRange, 2, range);
            clip->props().setDoubleN(kOfxImageEffectPropUnmappedFrameRange, 2, range);
            if (clip->name() == kOfxImageEffectOutputClipName) {
                clip->props().setString(kOfxImageEffectPropPixelDepth, 0, ofxNameOf(request.outputDepth));
                clip->props().setString(kOfxImageClipPropUnmappedPixelDepth, 0, ofxNameOf(request.outputDepth));
                clip->connect(output, {0, 0, double(fullWidth), double(fullHeight)});
                continue;
            }
            auto it = buffers.find(clip->name());
            if (it == buffers.end()) continue;
            const FloatImage* full = nullptr;
            for (const InputImage& in : inputs)
                if (in.clip == clip->name()) full = &in.fullSize;
            clip->connect(it->second, {0, 0, double(full->width), double(full->height)});
        }
    });

    for (const auto& [name, value] : request.sets) {
        Param* param = instance.params().find(name);
        if (!param) throw HostError("unknown parameter '" + name + "'");
        setParamFromText(*param, value, request.time);
        session.sendParamChanged(name, kOfxChangeUserEdited);
        session.dispatchPluginChanges();
    }

    // Clip preferences: the plug-in may declare its output premultiplication and frame variance.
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
            .setString(kOfxImageEffectPropPreMultiplication, 0, prefs.str(kOfxImageEffectPropPreMultiplication).c_str());
    }

    const int window[4] = {0, 0, width, height};
    nlohmann::ordered_json identity = nullptr;
    {
        PropertySet in(false);
        in.defineDouble(kOfxPropTime, request.time);
        in.defineString(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
        in.defineInt(kOfxImageEffectPropRenderWindow, std::vector<int>(window, window + 4));
        defineRenderScale(in, scale);
        PropertySet out(false);
        out.defineString(kOfxPropName, "");
        out.defineDouble(kOfxPropTime, request.time);
        const OfxStatus status = session.require(kOfxImageEffectActionIsIdentity, instance.handle(), &in, &out);
        const std::string clipName = out.str(kOfxPropName);
        if (status == kOfxStatOK && !clipName.empty()) {
            Clip* source = instance.clip(clipName);
            if (!source) throw HostError("the plug-in named the unknown clip '" + clipName + "' as identity");
            if (source->pixels()) output->fill(source->pixels()->toFloat());
            identity = clipName;
        }
    }

    if (identity.is_null()) {
        PropertySet begin(false);
        const double range[2] = {request.time, request.time};
        begin.defineDouble(kOfxImageEffectPropFrameRange, std::vector<double>(range, range + 2));
        begin.defineDouble(kOfxImageEffectPropFrameStep, 1.0);
        begin.defineInt(kOfxPropIsInteractive, 0);
        defineRenderScale(begin, scale);
        begin.defineInt(kOfxImageEffectPropSequentialRenderStatus, 0);
        begin.defineInt(kOfxImageEffectPropInteractiveRenderStatus, 0);
        defineGpuOff(begin);
        session.require(kOfxImageEffectActionBeginSequenceRender, instance.handle(), &begin, nullptr);

        PropertySet args(false);
        args.defineDouble(kOfxPropTime, request.time);
        args.defineString(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
        args.defineInt(kOfxImageEffectPropRenderWindow, std::vector<int>(window, window + 4));
        defineRenderScale(args, scale);
        args.defineInt(kOfxImageEffectPropSequentialRenderStatus, 0);
        args.defineInt(kOfxImageEffectPropInteractiveRenderStatus, 0);
        args.defineInt(kOfxImageEffectPropRenderQualityDraft, 0);
        defineGpuOff(args);
        const OfxStatus status = session.call(kOfxImageEffectActionRender, instance.handle(), &args, nullptr);

        PropertySet end(false);
        end.defineDouble(kOfxImageEffectPropFrameRange, std::vector<double>(range, range + 2));
        end.defineDouble(kOfxImageEffectPropFrameStep, 1.0);
        end.defineInt(kOfxPropIsInteractive, 0);
        defineRenderScale(end, scale);
        end.defineInt(kOfxImageEffectPropSequentialRenderStatus, 0);
        end.defineInt(kOfxImageEffectPropInteractiveRenderStatus, 0);
        defineGpuOff(end);
        const OfxStatus endStatus = session.call(kOfxImageEffectActionEndSequenceRender, instance.handle(), &end, nullptr);

        if (status != kOfxStatOK && status != kOfxStatReplyDefault)
            throw HostError(std::string(kOfxImageEffectActionRender) + " failed: " + statusName(status));
        if (endStatus != kOfxStatOK && endStatus != kOfxStatReplyDefault)
            throw HostError(std::string(kOfxImageEffectActionEndSequenceRender) + " failed: " + statusName(endStatus));
    }

    if (request.rowPadding > 0) {
        const std::vector<int> damaged = output->rowsWithDamagedPadding();
        if (!damaged.empty())
            throw HostError("the plug-in wrote into the row padding of the output image (rows " + rowsText(damaged) + ")");
        for (const auto& [clipName, buffer] : buffers) {
            const std::vector<int> inputDamage = buffer->rowsWithDamagedPadding();
            if (!inputDamage.empty())
                throw HostError("the plug-in wrote into the row padding of input '" + clipName + "' (rows " +
                                rowsText(inputDamage) + ")");
        }
    }

    try {
        writeImageFile(request.output, output->toFloat());
    } catch (const ImageFileError& e) {
        throw HostError(e.what());
    }

    nlohmann::ordered_json report;
    report["output"] = request.output;
    report["identifier"] = session.plugin()->pluginIdentifier ? session.plugin()->pluginIdentifier : "";
    report["context"] = contextShortName(context);
    report["host"] = host.options().name;
    report["width"] = width;
    report["height"] = height;
    report["time"] = request.time;
    report["renderScale"] = scale;
    report["outputDepth"] = shortNameOf(request.outputDepth);
    report["rowPadding"] = request.rowPadding;
    report["threads"] = host.threadCount();
    report["identity"] = identity;
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    for (const auto& [name, value] : request.sets) params[name] = paramValueJson(*instance.params().find(name), request.time);
    report["set"] = params;
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (const HostMessage& m : host.messages()) messages.push_back({{"type", m.type}, {"id", m.id}, {"text", m.text}});
    report["messages"] = messages;
    return report;
}

}  // namespace ofxhost
