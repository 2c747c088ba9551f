// Drives a plug-in bundle in process through the ofxhost library: one instance, images in memory, renders on demand.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/Bundle.h"
#include "host/Host.h"
#include "host/images/Image.h"
#include "host/cli/ParamText.h"

namespace tovxtest {

using ofxhost::BitDepth;
using ofxhost::FloatImage;

// The pixel count is widened to size_t before multiplying, so the product does not overflow int.
// Pixels are stored as interleaved RGBA floats.
inline FloatImage solidImage(int width, int height, float r, float g, float b, float a) {
    FloatImage image;
    image.width = width;
    image.height = height;
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = r;
        image.rgba[i + 1] = g;
        image.rgba[i + 2] = b;
        image.rgba[i + 3] = a;
    }
    return image;
}

// A deterministic, varied picture: gradients, a grid and a few bright spots.
inline FloatImage patternImage(int width, int height) {
    // Starting from opaque black only sizes the buffer; the loop overwrites every channel of every
    // pixel.
    FloatImage image = solidImage(width, height, 0, 0, 0, 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float* p = image.pixel(x, y);
            // Red rises with x from 0.1 toward 0.9 and green rises with y the same way; the value
            // at width itself is never reached.
            p[0] = 0.1f + 0.8f * x / width;
            p[1] = 0.1f + 0.8f * y / height;
            // An 8 by 8 checkerboard in blue: x=8, y=0 gives (1+0)%2 = 1, so that pixel gets 0.7.
            p[2] = ((x / 8 + y / 8) % 2) ? 0.7f : 0.2f;
            // Alpha takes 17 levels from 0.25 to 1.0: x=1, y=0 gives 7, so alpha is 0.25 +
            // 0.75*7/16 = 0.578125.
            p[3] = 0.25f + 0.75f * ((x * 7 + y * 3) % 17) / 16.0f;
        }
    }
    return image;
}

// Members are destroyed in reverse order of declaration, so the session goes before the bundle and
// the host it was built from; keep this order.
struct Harness {
    std::unique_ptr<ofxhost::Host> host;
    std::unique_ptr<ofxhost::Bundle> bundle;
    std::unique_ptr<ofxhost::PluginSession> session;
    // Points at the effect createInstance returned; it stays null until the constructor reaches
    // that call.
    ofxhost::Effect* instance = nullptr;
    std::shared_ptr<ofxhost::PixelBuffer> output;
    std::map<std::string, std::shared_ptr<ofxhost::PixelBuffer>> inputs;
    // The render window and project size; render() always renders the full width × height.
    int width = 0;
    int height = 0;

    // Connects every given image to the clip of its name; the output has the given size and depth. Images live
    // where `allocator` puts them (the host's heap without one), top-down with negative row bytes when asked.
    Harness(const std::string& bundlePath, const std::map<std::string, FloatImage>& images, int w, int h,
            std::size_t rowPadding = 0, BitDepth outputDepth = BitDepth::Float, const std::string& context = "filter",
            const std::string& hostName = "", const ofxhost::PixelAllocator& allocator = {},
            bool negativeRowBytes = false)
        : width(w), height(h) {
        // An empty host name gives default options; any other name selects that host's profile.
        ofxhost::HostOptions options = hostName.empty() ? ofxhost::HostOptions{} : ofxhost::hostOptionsFor(hostName);
        host = std::make_unique<ofxhost::Host>(options);
        bundle = ofxhost::Bundle::open(bundlePath);
        session = std::make_unique<ofxhost::PluginSession>(*host, *bundle, bundle->find(""));
        session->loadAndDescribe();
        const std::string ctx = ofxhost::ofxContextFromName(context);
        session->describeInContext(ctx);
        // The output and the inputs must exist before createInstance, because its callback
        // connects them to clips.
        output =
            std::make_shared<ofxhost::PixelBuffer>(w, h, outputDepth, rowPadding, negativeRowBytes, allocator);
        // Images whose name matches no clip are kept but never connected; clips without an image
        // stay unconnected.
        for (const auto& [name, image] : images) {
            auto buffer = std::make_shared<ofxhost::PixelBuffer>(image.width, image.height, BitDepth::Float, rowPadding,
                                                                 negativeRowBytes, allocator);
            buffer->fill(image);
            inputs[name] = buffer;
        }
        // The callback captures constructor locals by reference, so it may only run while the
        // constructor is running.
        instance = &session->createInstance(ctx, [&](ofxhost::Effect& effect) {
            ofxhost::PropertySet& p = effect.props();
            const double size[2] = {double(w), double(h)};
            p.setDoubleN(kOfxImageEffectPropProjectSize, 2, size);
            p.setDoubleN(kOfxImageEffectPropProjectExtent, 2, size);
            for (const auto& clip : effect.clips()) {
                const double range[2] = {0.0, 100.0};
                clip->props().setDoubleN(kOfxImageEffectPropFrameRange, 2, range);
                clip->props().setDoubleN(kOfxImageEffectPropUnmappedFrameRange, 2, range);
                // The output clip gets the requested depth and the full w×h rectangle; continue
                // skips the input lookup for it.
                if (clip->name() == kOfxImageEffectOutputClipName) {
                    clip->props().setString(kOfxImageEffectPropPixelDepth, 0, ofxhost::ofxNameOf(outputDepth));
                    clip->props().setString(kOfxImageClipPropUnmappedPixelDepth, 0, ofxhost::ofxNameOf(outputDepth));
                    clip->connect(output, {0, 0, double(w), double(h)});
                    continue;
                }
                auto it = inputs.find(clip->name());
                // Each input is connected at its own image size, which may differ from the
                // output's.
                if (it != inputs.end())
                    clip->connect(it->second, {0, 0, double(it->second->width()), double(it->second->height())});
            }
        });
    }

    ~Harness() {
        if (session) session->destroyInstance();
    }

    // Throws for an unknown name. The text is parsed at time 0, then reported as a user edit and
    // dispatched, so the plug-in reacts before the next render.
    void set(const std::string& name, const std::string& value) {
        ofxhost::Param* param = instance->params().find(name);
        if (!param) throw std::runtime_error("no parameter " + name);
        ofxhost::setParamFromText(*param, value, 0.0);
        session->sendParamChanged(name, kOfxChangeUserEdited);
        session->dispatchPluginChanges();
    }

    // cudaEnabled: the images are CUDA images and `cudaStream` the host's stream, as a GPU host hands them over.
    OfxStatus render(double time = 0.0, bool cudaEnabled = false, void* cudaStream = nullptr) {
        // Scale is 1, there is no field, and OpenGL, OpenCL and Metal are off; only CUDA can be
        // on, and the stream pointer is defined even when it is null.
        ofxhost::PropertySet args(false);
        args.defineDouble(kOfxPropTime, time);
        args.defineString(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
        args.defineInt(kOfxImageEffectPropRenderWindow, std::vector<int>{0, 0, width, height});
        args.defineDouble(kOfxImageEffectPropRenderScale, std::vector<double>{1.0, 1.0});
        args.defineInt(kOfxImageEffectPropSequentialRenderStatus, 0);
        args.defineInt(kOfxImageEffectPropInteractiveRenderStatus, 0);
        args.defineInt(kOfxImageEffectPropRenderQualityDraft, 0);
        args.defineInt(kOfxImageEffectPropOpenGLEnabled, 0);
        args.defineInt(kOfxImageEffectPropCudaEnabled, cudaEnabled ? 1 : 0);
        args.definePointer(kOfxImageEffectPropCudaStream, cudaStream);
        args.defineInt(kOfxImageEffectPropOpenCLEnabled, 0);
        args.defineInt(kOfxImageEffectPropMetalEnabled, 0);
        return session->call(kOfxImageEffectActionRender, instance->handle(), &args, nullptr);
    }

    FloatImage result() const { return output->toFloat(); }

    // Only the text of each host message is kept.
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const ofxhost::HostMessage& m : host->messages()) texts.push_back(m.text);
        return texts;
    }
};

// A fresh, private directory for the debug plug-in's log; set before the bundle loads.
inline std::string useFreshLogDirectory(const std::string& tag) {
    // The tag and pid keep concurrent test processes apart; rm -rf before mkdir makes the
    // directory start empty.
    std::string dir = "/tmp/tovx_render_test_" + tag + "_" + std::to_string(::getpid());
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make " + dir);
    ::setenv("TOVX_TEST_LOG_DIR", dir.c_str(), 1);
    return dir;
}

// A private copy of a bundle: the loader keeps one module per file, so the copy starts with fresh state
// (its own log directory and definition) even when the original stays loaded in this process.
inline std::string copyBundle(const std::string& bundle, const std::string& tag) {
    // The old root is removed first. Contents is copied, then the library is renamed to match the
    // new bundle name.
    const std::string root = "/tmp/tovx_bundle_copy_" + tag + "_" + std::to_string(::getpid());
    const std::string copy = root + "/" + tag + ".ofx.bundle";
    const std::string cmd = "rm -rf '" + root + "' && mkdir -p '" + copy + "' && cp -R '" + bundle + "/Contents' '" +
                            copy + "/' && mv '" + copy + "/Contents/Linux-x86-64/render_debug.ofx' '" + copy +
                            "/Contents/Linux-x86-64/" + tag + ".ofx'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot copy " + bundle);
    return copy;
}

// A missing file yields an empty string rather than an error.
inline std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truncates any existing file; a failed open is silently ignored.
inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

// The log file name is fixed; a log that was never written yields an empty string.
inline std::string readLog(const std::string& dir) {
    std::ifstream in(dir + "/velmoran_lens_blur_v1_2_plugin_log.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline int countOccurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    // The search resumes one past each match, so overlapping matches count: "aa" occurs twice in
    // "aaa". An empty needle counts text.size() + 1.
    for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

}  // namespace tovxtest
