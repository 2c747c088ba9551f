// Processing helper: runs a render on the GPU path the host enabled, or splits the render window into row
// bands over the host's threads (one thread when the host has no multi-thread suite).
#pragma once

#include "ofx/support/OfxSupportImageEffect.h"

namespace OFX {

class ImageProcessor {
public:
    explicit ImageProcessor(ImageEffect& effect);
    virtual ~ImageProcessor() = default;

    void setDstImg(Image* img) { _dstImg = img; }
    void setRenderWindow(const OfxRectI& window) { _renderWindow = window; }
    // Takes the GPU flags of the render; a queue or stream is kept only when its API is enabled.
    void setGPURenderArgs(const RenderArguments& args);

    virtual void processImagesOpenCL() {}
    virtual void processImagesCUDA() {}
    virtual void processImagesMetal() {}
    // CPU work on one band of the render window.
    virtual void multiThreadProcessImages(OfxRectI window) = 0;
    // Splits the render window into nThreads bands of rows and processes band threadId.
    virtual void multiThreadFunction(unsigned int threadId, unsigned int nThreads);
    virtual void preProcess() {}
    virtual void postProcess() {}
    // Runs the enabled GPU path, else preProcess, the CPU bands on the host's threads, postProcess.
    // An exception thrown on a worker thread is rethrown here, on the calling thread.
    virtual void process();

    // Number of CPU threads the host offers (1 without a multi-thread suite).
    static unsigned int hostThreadCount();

protected:
    ImageEffect& _effect;
    Image* _dstImg = nullptr;
    OfxRectI _renderWindow{0, 0, 0, 0};
    bool _isEnabledOpenCLRender = false;
    bool _isEnabledCudaRender = false;
    bool _isEnabledMetalRender = false;
    void* _pOpenCLCmdQ = nullptr;
    void* _pCudaStream = nullptr;
    void* _pMetalCmdQ = nullptr;
};

}  // namespace OFX
