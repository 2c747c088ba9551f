// The CUDA path as a GPU host drives it, through the recording back end: the host's stream carries every copy and
// launch, the images' device is selected first, copies have the right kinds and pitches, everything made is
// released, and each device error fails the frame with a message.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/gpu/RecordingBackend.h"
#include "tests/render/RenderHarness.h"

using namespace tovxtest;
namespace gpu = tovx::gpu;

namespace {

const std::string kBundle = TOVX_RECORDING_BUNDLE;
const std::string kFusion = "com.blackmagicdesign.Fusion";  // its profile asks for the CUDA fallback

// The recorder inside the loaded plug-in (the plug-in publishes its address when it loads).
RecordingBackend& recorder() {
    const char* address = std::getenv("TOVX_RECORDING_BACKEND");
    if (!address) throw std::runtime_error("the recording plug-in is not loaded");
    return *reinterpret_cast<RecordingBackend*>(static_cast<std::uintptr_t>(std::strtoull(address, nullptr, 16)));
}

// Runs `work` with `device` current on this thread, then restores the previous one.
template <class Work>
void onDevice(int device, Work work) {
    int previous = 0;
    recorder().getDevice(&previous);
    recorder().setDevice(device);
    work();
    recorder().setDevice(previous);
}

// Image memory a GPU host would hand over: device memory of `device`.
ofxhost::PixelAllocator deviceMemory(int device) {
    ofxhost::PixelAllocator allocator;
    allocator.allocate = [device](std::size_t bytes) {
        void* memory = nullptr;
        onDevice(device, [&] { recorder().deviceMalloc(&memory, bytes); });
        return static_cast<std::uint8_t*>(memory);
    };
    allocator.release = [device](std::uint8_t* memory, std::size_t) {
        onDevice(device, [&] { recorder().deviceFree(memory); });
    };
    return allocator;
}

// One instance of the shipped effect with a Source picture, CUDA images on `device` (or host images) and a host
// stream made on that device; the recorder's calls and faults are cleared once it is set up.
struct Scene {
    std::unique_ptr<Harness> harness;
    gpu::StreamHandle stream = 0;
    int device;

    Scene(int device, int width, int height, std::size_t padding = 0, const std::string& host = "",
          bool cudaImages = true, bool negativeRowBytes = false)
        : device(device) {
        harness = std::make_unique<Harness>(
            kBundle, std::map<std::string, FloatImage>{{"Source", patternImage(width, height)}}, width, height, padding,
            BitDepth::Float, "filter", host, cudaImages ? deviceMemory(device) : ofxhost::PixelAllocator{},
            negativeRowBytes);
        harness->set("blur_radius", "12");
        onDevice(device, [&] { recorder().streamCreate(&stream, 0); });
        recorder().clearFaults();
        recorder().clearCalls();
    }
    ~Scene() {
        recorder().clearFaults();
        harness->session->destroyInstance();
        onDevice(device, [&] { recorder().streamDestroy(stream); });
    }
    OfxStatus renderCuda() { return harness->render(0.0, true, reinterpret_cast<void*>(stream)); }
    const void* source() const { return harness->inputs.at("Source")->data(); }
    const void* output() const { return harness->output->data(); }
    bool said(const std::string& text) const {
        for (const std::string& m : harness->messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
};

bool anyLit(const FloatImage& image) {
    for (float v : image.rgba)
        if (v != 0.0f) return true;
    return false;
}

// Every handle a successful create made since the calls were cleared has a successful destroy of its kind.
void expectEveryCreateDestroyed(const std::vector<RecordedCall>& calls) {
    static const std::map<std::string, std::string> destroyOf = {
        {"deviceMalloc", "deviceFree"},
        {"mallocArray", "freeArray"},
        {"createTextureObject", "destroyTextureObject"},
        {"createSurfaceObject", "destroySurfaceObject"},
        {"streamCreate", "streamDestroy"},
        {"eventCreate", "eventDestroy"},
        {"hostMallocPinned", "hostFreePinned"},
    };
    std::map<std::uint64_t, std::string> live;
    for (const RecordedCall& c : calls) {
        if (c.result != gpu::Status::Success) continue;
        if (destroyOf.count(c.call)) {
            live[c.handle] = c.call;
            continue;
        }
        const auto it = live.find(c.handle);
        if (it != live.end() && destroyOf.at(it->second) == c.call) live.erase(it);
    }
    for (const auto& [handle, call] : live) ADD_FAILURE() << call << " made " << handle << " and nothing released it";
}

// A render's calls, after the queries of the images' pointers: the images' device made current first, then every
// call on it.
void expectRenderedOn(int device, const std::vector<RecordedCall>& calls) {
    std::size_t first = 0;
    while (first < calls.size() && calls[first].call == "pointerMemoryType") ++first;
    ASSERT_LT(first, calls.size());
    EXPECT_EQ(calls[first].call, "setDevice");
    EXPECT_EQ(calls[first].handle, static_cast<std::uint64_t>(device));
    for (std::size_t i = first + 1; i < calls.size(); ++i)
        if (calls[i].call != "setDevice") {
            EXPECT_EQ(calls[i].device, device) << calls[i].call;
        }
}

}  // namespace

// Where the plug-in runs on a usable CUDA device it tells the host so, streams included.
TEST(RecordedRender, CudaRenderIsDeclaredOnAUsableDevice) {
    Scene scene(0, 16, 16);
    const ofxhost::PropertySet& props = scene.harness->session->descriptor().props();
    EXPECT_EQ(props.str(kOfxImageEffectPropCudaRenderSupported, 0, "false"), "true");
    EXPECT_EQ(props.str(kOfxImageEffectPropCudaStreamSupported, 0, "false"), "true");
}

// A host that hands over CUDA images and its stream gets every copy and launch on that stream, even on a host
// whose profile asks for the fallback, and the plug-in makes no stream of its own.
TEST(RecordedRender, TheHostsStreamCarriesEveryCopyAndLaunch) {
    Scene scene(0, 129, 40, 0, kFusion);  // rows of 2064 bytes: the Source is copied, not viewed in place
    ASSERT_EQ(scene.renderCuda(), kOfxStatOK);
    int launches = 0, copies = 0;
    for (const RecordedCall& c : recorder().calls()) {
        if (c.hasStream) {
            EXPECT_EQ(c.stream, scene.stream) << c.call << " " << c.kernel;
        }
        EXPECT_NE(c.call, "streamCreate");
        launches += c.call == "launch";
        copies += c.call.compare(0, 4, "copy") == 0;
    }
    EXPECT_GE(launches, 3);
    EXPECT_GE(copies, 2);
    EXPECT_TRUE(anyLit(scene.harness->result()));
}

// Device images are copied device to device and host images through the plug-in's own non-blocking stream, both
// at the images' own row pitches.
TEST(RecordedRender, CopiesHaveTheImagesKindsAndPitches) {
    const struct {
        int line;
        bool cudaImages;
        gpu::MemcpyKind upload;
        gpu::MemcpyKind download;
    } cases[] = {
        {__LINE__, true, gpu::MemcpyKind::DeviceToDevice, gpu::MemcpyKind::DeviceToDevice},
        {__LINE__, false, gpu::MemcpyKind::HostToDevice, gpu::MemcpyKind::DeviceToHost},
    };
    constexpr int width = 129, height = 40, padding = 32;
    constexpr std::size_t rowBytes = width * 16 + padding, packed = width * 16;
    for (const auto& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        Scene scene(0, width, height, padding, "", c.cudaImages);
        ASSERT_EQ(c.cudaImages ? scene.renderCuda() : scene.harness->render(), kOfxStatOK);
        bool uploaded = false, downloaded = false;
        gpu::StreamHandle own = 0;
        for (const RecordedCall& call : recorder().calls()) {
            if (call.call == "streamCreate") {
                own = call.handle;
                EXPECT_EQ(call.widthBytes, gpu::kStreamNonBlocking);
            }
            if (call.hasStream) {
                EXPECT_EQ(call.stream, c.cudaImages ? scene.stream : own) << call.call;
            }
            if (call.call == "copy2DToArrayAsync" && call.src == scene.source()) {
                uploaded = true;
                EXPECT_EQ(call.kind, c.upload);
                EXPECT_EQ(call.srcPitch, rowBytes);
                EXPECT_EQ(call.widthBytes, packed);
                EXPECT_EQ(call.height, static_cast<std::size_t>(height));
            }
            if (call.call == "copy2DFromArrayAsync" && call.dst == scene.output()) {
                downloaded = true;
                EXPECT_EQ(call.kind, c.download);
                EXPECT_EQ(call.dstPitch, rowBytes);
                EXPECT_EQ(call.widthBytes, packed);
                EXPECT_EQ(call.height, static_cast<std::size_t>(height));
            }
        }
        EXPECT_TRUE(uploaded);
        EXPECT_TRUE(downloaded);
        EXPECT_NE(c.cudaImages, own != 0) << "the own stream exists only for host images";
        EXPECT_TRUE(scene.harness->output->rowsWithDamagedPadding().empty());
    }
}

// Two frames (the second reusing what the first made) with the final blend pass, then the instance goes: every
// array, texture, surface, buffer, stream and event it made is released.
TEST(RecordedRender, EveryCreateHasItsDestroy) {
    Scene scene(0, 64, 36);
    scene.harness->set("Blend", "0.5");
    recorder().clearCalls();
    ASSERT_EQ(scene.renderCuda(), kOfxStatOK);
    ASSERT_EQ(scene.renderCuda(), kOfxStatOK);
    scene.harness->session->destroyInstance();
    expectEveryCreateDestroyed(recorder().calls());
}

// Images on the second device: it is made current before anything else of the render and the thread gets its
// device back. When the images move to the first device, what was kept is released on the second and remade.
TEST(RecordedRender, TheImagesDeviceIsSelectedFirst) {
    Scene scene(1, 64, 36);
    ASSERT_EQ(scene.renderCuda(), kOfxStatOK);
    expectRenderedOn(1, recorder().calls());
    int current = -1;
    recorder().getDevice(&current);
    EXPECT_EQ(current, 0);

    auto source = std::make_shared<ofxhost::PixelBuffer>(64, 36, BitDepth::Float, 0, false, deviceMemory(0));
    source->fill(patternImage(64, 36));
    scene.harness->output = std::make_shared<ofxhost::PixelBuffer>(64, 36, BitDepth::Float, 0, false, deviceMemory(0));
    scene.harness->instance->clip("Source")->connect(source, {0, 0, 64, 36});
    scene.harness->instance->clip(kOfxImageEffectOutputClipName)->connect(scene.harness->output, {0, 0, 64, 36});
    gpu::StreamHandle stream0 = 0;
    recorder().streamCreate(&stream0, 0);
    recorder().clearCalls();
    ASSERT_EQ(scene.harness->render(0.0, true, reinterpret_cast<void*>(stream0)), kOfxStatOK);
    for (const RecordedCall& c : recorder().calls())
        EXPECT_EQ(c.result, gpu::Status::Success) << c.call << " on device " << c.device;
    EXPECT_TRUE(anyLit(scene.harness->result()));
    recorder().clearCalls();
    scene.harness->session->destroyInstance();
    for (const RecordedCall& c : recorder().calls())
        EXPECT_EQ(c.result, gpu::Status::Success) << c.call << " on device " << c.device;
    recorder().streamDestroy(stream0);
}

// Images on the first device while the host's thread has the second current: the images' device still wins, and
// the thread gets the second back.
TEST(RecordedRender, ImagesOnTheFirstDeviceWinOverTheThreadsCurrentOne) {
    Scene scene(0, 64, 36);
    recorder().setDevice(1);
    recorder().clearCalls();
    ASSERT_EQ(scene.renderCuda(), kOfxStatOK);
    expectRenderedOn(0, recorder().calls());
    int current = -1;
    recorder().getDevice(&current);
    EXPECT_EQ(current, 1);
    recorder().setDevice(0);
}

// Each device error fails the frame, and the host hears why; nothing is passed off as a rendered frame.
TEST(RecordedRender, InjectedErrorsFailTheFrame) {
    const struct {
        int line;
        const char* call;
        gpu::Status status;
        bool sticky;
        bool everyCall;
        const char* said;
    } cases[] = {
        {__LINE__, "mallocArray", gpu::Status::OutOfMemory, false, true, "out of memory"},
        {__LINE__, "launch", gpu::Status::NoKernelImageForDevice, false, false, "no kernel image is available"},
        {__LINE__, "launch", gpu::Status::IllegalAddress, true, false, "an illegal memory access was encountered"},
        {__LINE__, "setDevice", gpu::Status::InvalidDevice, false, false, "invalid device ordinal"},
        {__LINE__, "copy2DFromArrayAsync", gpu::Status::LaunchFailure, false, false, "unspecified launch failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        Scene scene(0, 64, 36);
        if (c.sticky)
            recorder().injectSticky(c.call, c.status);
        else
            recorder().inject(c.call, c.status, 0, c.everyCall);
        EXPECT_EQ(scene.renderCuda(), kOfxStatFailed);
        EXPECT_TRUE(scene.said(c.said));
    }
}

// A Source texture that cannot be made stops the frame before any launch: a kernel never samples a null handle.
TEST(RecordedRender, NoLaunchWithoutTheSourceTexture) {
    constexpr int width = 129, height = 40;  // the Source is copied into an array
    int arraysBeforeSource = 0;
    {
        Scene probe(0, width, height);
        ASSERT_EQ(probe.renderCuda(), kOfxStatOK);
        for (const RecordedCall& c : recorder().calls()) {
            if (c.call == "copy2DToArrayAsync" && c.src == probe.source()) break;
            arraysBeforeSource += c.call == "mallocArray";
        }
    }
    Scene scene(0, width, height);
    recorder().inject("mallocArray", gpu::Status::OutOfMemory, arraysBeforeSource - 1);
    EXPECT_EQ(scene.renderCuda(), kOfxStatFailed);
    EXPECT_TRUE(scene.said("No texture could be made for input Source"));
    for (const RecordedCall& c : recorder().calls()) EXPECT_NE(c.call, "launch") << c.kernel;
}

// Top-down rows are an allowance for CPU images: CUDA images with negative row bytes are refused with a message
// before anything is copied from or to them.
TEST(RecordedRender, TopDownCudaImagesAreRefused) {
    Scene scene(0, 64, 36, 0, "", true, true);
    EXPECT_EQ(scene.renderCuda(), kOfxStatFailed);
    EXPECT_TRUE(scene.said("negative row bytes: top-down rows are supported for CPU images only"));
    for (const RecordedCall& c : recorder().calls()) {
        EXPECT_NE(c.call, "launch") << c.kernel;
        EXPECT_NE(c.src, scene.source()) << c.call;
        EXPECT_NE(c.dst, scene.output()) << c.call;
    }
}
