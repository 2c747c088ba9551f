// Instance behaviour through a host: failing renders, overlapping renders, buffer reuse and change dispatch.
#include <gtest/gtest.h>

#include <thread>

#include "tests/common/TestFiles.h"
#include "tests/render/RenderHarness.h"

using namespace tovxtest;

namespace {

const std::string kDebugBundle = TOVX_DEBUG_BUNDLE;
constexpr int kW = 128;
constexpr int kH = 72;

bool anyMessageContains(const Harness& h, const std::string& text) {
    for (const std::string& m : h.messages())
        if (m.find(text) != std::string::npos) return true;
    return false;
}

// The plug-in flushes its log when it unloads: close the session, then read.
std::string closeAndReadLog(std::unique_ptr<Harness>& h, const std::string& dir) {
    h.reset();
    return readLog(dir);
}

void connect(Harness& h, const std::string& clip, const std::shared_ptr<ofxhost::PixelBuffer>& pixels) {
    h.instance->clip(clip)->connect(pixels, {0, 0, double(pixels->width()), double(pixels->height())});
}

void press(Harness& h, const std::string& button) {
    h.session->sendParamChanged(button, kOfxChangeUserEdited);
    h.session->dispatchPluginChanges();
}

}  // namespace

// Output depths other than float fail with the pixel-format error and leave the output untouched.
TEST(EffectInstance, NonFloatOutputFailsWithUnsupportedPixelFormat) {
    for (BitDepth depth : {BitDepth::Byte, BitDepth::Half}) {
        SCOPED_TRACE(ofxhost::shortNameOf(depth));
        const std::string dir = useFreshLogDirectory("depth");
        auto h = std::make_unique<Harness>(
            kDebugBundle, std::map<std::string, FloatImage>{{"Source", patternImage(kW, kH)}}, kW, kH, 0, depth);
        EXPECT_EQ(h->render(), kOfxStatErrUnsupported);
        EXPECT_TRUE(anyMessageContains(*h, "Unsupported pixel format"));
        EXPECT_NE(closeAndReadLog(h, dir).find("[ERROR] Unsupported pixel format"), std::string::npos);
    }
}

// A required input without an image fails the frame with its name; the host gets a failed status.
TEST(EffectInstance, MissingRequiredInputFailsTheRender) {
    const std::string dir = useFreshLogDirectory("required");
    auto h = std::make_unique<Harness>(kDebugBundle, std::map<std::string, FloatImage>{}, kW, kH);
    EXPECT_EQ(h->render(), kOfxStatFailed);
    EXPECT_TRUE(anyMessageContains(*h, "Failed to fetch input image: Source"));
    EXPECT_NE(closeAndReadLog(h, dir).find("fetchImage returned NULL for required input 'Source'"), std::string::npos);
}

// A failed frame leaves the instance usable: connecting the input afterwards renders.
TEST(EffectInstance, RecoversAfterAFailedFrame) {
    useFreshLogDirectory("recover");
    Harness h(kDebugBundle, {}, kW, kH);
    ASSERT_EQ(h.render(), kOfxStatFailed);
    auto source = std::make_shared<ofxhost::PixelBuffer>(kW, kH, BitDepth::Float, 0);
    source->fill(patternImage(kW, kH));
    connect(h, "Source", source);
    h.set("blur_radius", "0");
    EXPECT_EQ(h.render(), kOfxStatOK);
}

// Overlapping renders on one instance run one after another and give the sequential result.
TEST(EffectInstance, OverlappingRendersMatchSequentialRenders) {
    const std::string dir = useFreshLogDirectory("overlap");
    auto h = std::make_unique<Harness>(kDebugBundle,
                                       std::map<std::string, FloatImage>{{"Source", patternImage(kW, kH)}}, kW, kH);
    h->set("blur_radius", "80");
    ASSERT_EQ(h->render(), kOfxStatOK);
    const FloatImage sequential = h->result();
    h->output->clear();

    OfxStatus first = kOfxStatFailed, second = kOfxStatFailed;
    std::thread a([&] { first = h->render(); });
    std::thread b([&] { second = h->render(); });
    a.join();
    b.join();
    EXPECT_EQ(first, kOfxStatOK);
    EXPECT_EQ(second, kOfxStatOK);
    const FloatImage overlapped = h->result();
    ASSERT_EQ(overlapped.rgba.size(), sequential.rgba.size());
    for (std::size_t i = 0; i < sequential.rgba.size(); ++i) ASSERT_EQ(overlapped.rgba[i], sequential.rgba[i]) << i;
    // At most one of the two can find the other already running.
    EXPECT_LE(countOccurrences(closeAndReadLog(h, dir), "CONCURRENT RENDER DETECTED"), 1);
}

// The artist refreshes the preset dropdowns while frames render on another thread, whose every frame starts by
// checking those dropdowns: every frame renders and the dropdowns end complete.
TEST(EffectInstance, PresetRefreshesWhileFramesRender) {
    testfiles::TempDir home;
    testfiles::ScopedEnv env("HOME", home.path());
    Harness h(kDebugBundle, {{"Source", patternImage(kW, kH)}}, kW, kH, 0, BitDepth::Float, "filter", "DaVinciResolve");
    h.set("blur_radius", "4");
    for (const char* name : {"alpha", "beta"}) {
        h.set("preset_name", name);
        press(h, "save_preset");
    }
    std::vector<OfxStatus> statuses(16, kOfxStatFailed);
    std::thread renders([&] {
        for (std::size_t i = 0; i < statuses.size(); ++i) statuses[i] = h.render(double(i));
    });
    for (int i = 0; i < 16; ++i) press(h, "refresh_presets");
    renders.join();
    for (OfxStatus status : statuses) EXPECT_EQ(status, kOfxStatOK);
    EXPECT_EQ(h.instance->params().find("preset_list")->props().strings(kOfxParamPropChoiceOption),
              (std::vector<std::string>{"Select from 2 presets", ">> Load Defaults <<", "alpha", "beta"}));
}

// A new render size reallocates the ping-pong buffers once; the next frames reuse them.
TEST(EffectInstance, SizeChangeReallocatesOnceThenReuses) {
    const std::string dir = useFreshLogDirectory("resize");
    auto h = std::make_unique<Harness>(kDebugBundle,
                                       std::map<std::string, FloatImage>{{"Source", patternImage(kW, kH)}}, kW, kH);
    h->set("blur_radius", "20");
    ASSERT_EQ(h->render(), kOfxStatOK);
    ASSERT_EQ(h->render(), kOfxStatOK);

    // Hosts hand a new size in new buffers.
    const int w2 = 96, h2 = 54;
    auto source = std::make_shared<ofxhost::PixelBuffer>(w2, h2, BitDepth::Float, 0);
    source->fill(patternImage(w2, h2));
    connect(*h, "Source", source);
    h->output = std::make_shared<ofxhost::PixelBuffer>(w2, h2, BitDepth::Float, 0);
    connect(*h, kOfxImageEffectOutputClipName, h->output);
    h->width = w2;
    h->height = h2;
    ASSERT_EQ(h->render(), kOfxStatOK);
    ASSERT_EQ(h->render(), kOfxStatOK);
    ASSERT_EQ(h->render(), kOfxStatOK);

    const std::string log = closeAndReadLog(h, dir);
    EXPECT_EQ(countOccurrences(log, "Allocating CUDA ping-pong buffers (128x72"), 1);
    EXPECT_EQ(countOccurrences(log, "Allocating CUDA ping-pong buffers (96x54"), 1);
    EXPECT_EQ(countOccurrences(log, "Buffer pool MISS"), 2);
    EXPECT_EQ(countOccurrences(log, "Buffer pool HIT"), 3);
    EXPECT_EQ(countOccurrences(log, "Recreated texture for dimension change: Source"), 1);
    EXPECT_EQ(countOccurrences(log, "updateTextureData: Source"), 3);
}

// A host may render a new frame size into the output buffer it used before, at the same address: each frame
// must equal a fresh render at its size, taller and shorter alike.
TEST(EffectInstance, NewSizeInTheSameOutputBufferMatchesAFreshRender) {
    useFreshLogDirectory("samebuffer");
    Harness h(kDebugBundle, {{"Source", patternImage(kW, kH)}}, kW, kH);
    h.set("blur_radius", "20");
    const void* address = h.output->data();
    for (const auto& [w, hgt] : {std::pair{kW, kH}, std::pair{96, 54}, std::pair{kW, kH}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(hgt));
        auto source = std::make_shared<ofxhost::PixelBuffer>(w, hgt, BitDepth::Float, 0);
        source->fill(patternImage(w, hgt));
        connect(h, "Source", source);
        h.output->reshape(w, hgt);
        ASSERT_EQ(h.output->data(), address);
        connect(h, kOfxImageEffectOutputClipName, h.output);
        h.width = w;
        h.height = hgt;
        ASSERT_EQ(h.render(), kOfxStatOK);

        Harness fresh(kDebugBundle, {{"Source", patternImage(w, hgt)}}, w, hgt);
        fresh.set("blur_radius", "20");
        ASSERT_EQ(fresh.render(), kOfxStatOK);
        const FloatImage got = h.result(), want = fresh.result();
        ASSERT_EQ(got.rgba.size(), want.rgba.size());
        for (std::size_t i = 0; i < want.rgba.size(); ++i) ASSERT_EQ(got.rgba[i], want.rgba[i]) << "value " << i;
    }
}

// The shipped pipeline runs each process once and writes straight into the output: it keeps no pipeline buffers
// (two images of GPU memory per instance that nothing would read), at odd widths too.
TEST(EffectInstance, OnePassPipelineKeepsNoPipelineBuffers) {
    const std::string dir = useFreshLogDirectory("oddwidth");
    const int w = 61, hgt = 35;
    auto h = std::make_unique<Harness>(kDebugBundle,
                                       std::map<std::string, FloatImage>{{"Source", patternImage(w, hgt)}}, w, hgt);
    h->set("blur_radius", "5");
    ASSERT_EQ(h->render(), kOfxStatOK);
    ASSERT_EQ(h->render(), kOfxStatOK);
    const std::string log = closeAndReadLog(h, dir);
    EXPECT_EQ(countOccurrences(log, "multi-pipeline buffers"), 0);
    EXPECT_EQ(countOccurrences(log, "cached pitch2D texture objects"), 0);
    EXPECT_EQ(countOccurrences(log, "ping-pong buffers (61x35"), 1);
}

// Hosts that rotate output buffers get one manager each, up to the pool's capacity; then the least
// recently used one goes.
TEST(EffectInstance, BufferPoolEvictsLeastRecentlyUsedAtCapacity) {
    const std::string dir = useFreshLogDirectory("pool");
    auto h = std::make_unique<Harness>(kDebugBundle,
                                       std::map<std::string, FloatImage>{{"Source", patternImage(kW, kH)}}, kW, kH);
    h->set("blur_radius", "10");
    std::vector<std::shared_ptr<ofxhost::PixelBuffer>> outputs;
    for (int i = 0; i < 5; ++i) outputs.push_back(std::make_shared<ofxhost::PixelBuffer>(kW, kH, BitDepth::Float, 0));
    // Buffers 0..3 fill the pool (capacity 4 at this size); 0 is used again, so 4 evicts 1.
    for (int i : {0, 1, 2, 3, 0, 4, 0}) {
        connect(*h, kOfxImageEffectOutputClipName, outputs[i]);
        ASSERT_EQ(h->render(), kOfxStatOK) << "buffer " << i;
    }
    const std::string log = closeAndReadLog(h, dir);
    EXPECT_EQ(countOccurrences(log, "Buffer pool MISS"), 5);
    EXPECT_EQ(countOccurrences(log, "Buffer pool HIT"), 2);
    EXPECT_EQ(countOccurrences(log, "Pool at cap (4) - LRU evicting entry last used frame 2 (age=4 frames)"), 1);
}

// Ordinary parameter edits are only logged; the render reads values at render time.
TEST(EffectInstance, EffectParameterChangeIsOnlyLogged) {
    const std::string dir = useFreshLogDirectory("changed");
    auto h = std::make_unique<Harness>(kDebugBundle,
                                       std::map<std::string, FloatImage>{{"Source", patternImage(kW, kH)}}, kW, kH);
    h->set("blur_radius", "12");
    const std::string log = closeAndReadLog(h, dir);
    EXPECT_NE(log.find("changedParam called: paramName='blur_radius'"), std::string::npos);
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
}
