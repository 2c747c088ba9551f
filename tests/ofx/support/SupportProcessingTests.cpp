// ImageProcessor band splitting with and without host threads, worker exceptions, and image addressing.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "ofx/support/OfxSupport.h"
#include "tests/common/TestHost.h"

namespace {

class MinimalEffect : public OFX::ImageEffect {
public:
    explicit MinimalEffect(OfxImageEffectHandle h) : OFX::ImageEffect(h) {}
    void render(const OFX::RenderArguments&) override {}
};

// Counts how often each row of the window is processed.
class RowCounter : public OFX::ImageProcessor {
public:
    RowCounter(OFX::ImageEffect& e, const OfxRectI& window, int failRow = -1000)
        : OFX::ImageProcessor(e), window_(window), hits(window.y2 - window.y1), failRow_(failRow) {
        setRenderWindow(window);
    }
    void multiThreadProcessImages(OfxRectI band) override {
        EXPECT_EQ(band.x1, window_.x1);
        EXPECT_EQ(band.x2, window_.x2);
        for (int y = band.y1; y < band.y2; ++y) {
            if (y == failRow_) throw std::runtime_error("row failed");
            ++hits[static_cast<size_t>(y - window_.y1)];
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++bands;
    }
    void processImagesCUDA() override { ++cudaCalls; }

    OfxRectI window_;
    std::vector<std::atomic<int>> hits;
    int bands = 0;
    int cudaCalls = 0;

private:
    int failRow_;
    std::mutex mutex_;
};

class ProcessingTest : public ::testing::Test {
protected:
    void SetUp() override { reload(true, 3); }
    void TearDown() override {
        effect.reset();
        OFX::Private::unloadAction();
    }
    // A fresh host with that many threads, offering its multi-thread suite or not, and an instance on it.
    void reload(bool hostThreads, unsigned threads) {
        effect.reset();
        OFX::Private::unloadAction();
        host.reset();
        ofxhost::HostOptions options;
        options.threads = threads;
        host = std::make_unique<tovxtest::TestHost>(options);
        if (!hostThreads) host->withhold(kOfxMultiThreadSuite);
        OFX::Private::setHost(host->ofxHost());
        ASSERT_EQ(OFX::Private::loadAction(), kOfxStatOK);
        instance = &host->newInstance(host->newContextDescriptor());
        effect = std::make_unique<MinimalEffect>(instance->handle());
    }

    std::unique_ptr<tovxtest::TestHost> host;
    ofxhost::Effect* instance = nullptr;
    std::unique_ptr<MinimalEffect> effect;
};

TEST_F(ProcessingTest, EveryRowIsProcessedExactlyOnce) {
    struct Row {
        bool hostThreads;
        unsigned int threads;
        OfxRectI window;
        int expectedBands;
    };
    const Row rows[] = {
        {false, 3, {0, 0, 8, 10}, 1},  // no multi-thread suite: one band on the caller's thread
        {true, 3, {-4, 5, 4, 15}, 3},  // uneven split, negative origin
        {true, 8, {0, 0, 2, 3}, 3},    // more threads than rows
        {true, 1, {0, 0, 2, 7}, 1},
    };
    for (const Row& row : rows) {
        reload(row.hostThreads, row.threads);
        RowCounter p(*effect, row.window);
        p.process();
        EXPECT_EQ(p.bands, row.expectedBands) << row.threads;
        for (size_t i = 0; i < p.hits.size(); ++i) EXPECT_EQ(p.hits[i].load(), 1) << "row " << i;
    }
}

TEST_F(ProcessingTest, EmptyWindowDoesNothingAndGpuFlagsPickTheGpuPath) {
    RowCounter empty(*effect, {0, 5, 10, 5});
    empty.process();
    EXPECT_EQ(empty.bands, 0);

    RowCounter gpu(*effect, {0, 0, 4, 4});
    OFX::RenderArguments args;
    args.isEnabledCudaRender = true;
    gpu.setGPURenderArgs(args);
    gpu.process();
    EXPECT_EQ(gpu.cudaCalls, 1);
    EXPECT_EQ(gpu.bands, 0);
}

TEST_F(ProcessingTest, WorkerExceptionIsRethrownOnTheCallingThread) {
    reload(true, 4);
    RowCounter p(*effect, {0, 0, 4, 40}, 33);
    EXPECT_THROW(p.process(), std::runtime_error);
}

TEST_F(ProcessingTest, PixelAddressesHonourBoundsAndNegativeRowBytes) {
    // Three rows of two float RGBA pixels stored top row first: row y=10 is last in memory.
    std::vector<float> storage(3 * 2 * 4, 0.0f);
    const int rowBytes = 2 * 16;
    struct Row {
        int rowBytes;
        float* data;  // address of pixel (x1, y1)
    };
    const Row layouts[] = {{rowBytes, storage.data()}, {-rowBytes, storage.data() + 2 * 2 * 4}};
    for (const Row& layout : layouts) {
        // Held by the instance as any fetched image, with bounds and a row order no clip of this host hands out.
        auto image = std::make_unique<ofxhost::FetchedImage>();
        ofxhost::PropertySet& props = image->props;
        props.definePointer(kOfxImagePropData, layout.data);
        props.defineInt(kOfxImagePropBounds, {5, 10, 7, 13});
        props.defineInt(kOfxImagePropRowBytes, layout.rowBytes);
        props.defineString(kOfxImageEffectPropComponents, kOfxImageComponentRGBA);
        props.defineString(kOfxImageEffectPropPixelDepth, kOfxBitDepthFloat);
        ofxhost::FetchedImage* held = instance->addImage(std::move(image));
        {
            OFX::Image img(tovxtest::handleOf(held->props));
            EXPECT_EQ(img.getPixelBytes(), 16);
            EXPECT_EQ(img.getPixelAddress(5, 10), layout.data);
            EXPECT_EQ(img.getPixelAddress(6, 12), reinterpret_cast<char*>(layout.data) + 2 * layout.rowBytes + 16);
            EXPECT_EQ(img.getPixelAddress(7, 10), nullptr);
            EXPECT_EQ(img.getPixelAddress(5, 9), nullptr);
            EXPECT_EQ(img.getPixelAddress(5, 13), nullptr);
            EXPECT_FALSE(img.isCudaMemory());
        }
    }
}

}  // namespace
