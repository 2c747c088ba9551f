// Argument blocks passed by value to every kernel; host and device code share this exact byte layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gpu/gpu_handles.h"
#include "kernels/audio_channels.h"

// Effect kernels read width, height and dispatchCount through TOVX_EFFECT_INSIDE, and the final
// pass reads globalBlend and premultiplyOutput. The byte-sized flags leave padding before the next
// int, so adding, removing or reordering a field shifts every later offset; the asserts below fix
// each offset, and the CUDA build must agree with them.
struct SystemParameters {
    int width;
    int height;
    float time;
    float frameRate;
    int timeTicks;
    float reservedA;
    float pixelAspectRatio;
    float imageAspect;
    float renderScaleX;
    float renderScaleY;
    // reservedB and interactiveRender sit at bytes 40 and 41, and two padding bytes follow before
    // renderWindowX1 at 44.
    unsigned char reservedB;
    unsigned char interactiveRender;
    int renderWindowX1;
    int renderWindowY1;
    int renderWindowX2;
    int renderWindowY2;
    // Three padding bytes follow this flag, so currentExecution starts at 64.
    unsigned char sequentialRender;
    int currentExecution;
    int totalExecutions;
    int currentKernel;
    int totalKernels;
    int currentPass;
    int totalPasses;
    int currentPipelineExecution;
    int totalPipelineExecutions;
    int currentPipeline;
    int totalPipelines;
    int currentProcessExecution;
    int totalProcessExecutions;
    int reservedC;
    int reservedD;
    int reservedE;
    unsigned char reservedF;
    float reservedG;
    unsigned char reservedH;
    int reservedI;
    // In the final pass, a value below 1 mixes each output channel with the source surface as c *
    // blend + s * (1 - blend). For example, 0.25 keeps a quarter of the output and three quarters
    // of the source. At 1 or above, or with no source surface, the source is not read.
    float globalBlend;
    float transitionProgress;
    int isTransition;
    unsigned char accumulationValid;
    int reservedJ;
    int reservedK;
    int reservedL;
    float lastAccumulatedTime;
    unsigned char strobeState;
    // At 1 or more, an effect kernel covers elements 0 to dispatchCount - 1 in a single row (y ==
    // 0). At 0 or below, it covers width x height pixels.
    int dispatchCount;
    int reservedM[8];
    // When nonzero, the final pass multiplies red, green and blue by alpha before the global
    // blend.
    int premultiplyOutput;
    int reservedN[5];
};

// Two 8-byte pointers with no padding, 16 bytes in all.
struct PipelineParameters {
    const char* effectName;
    const char* version;
};

// Seven padding bytes follow connected so that name lands on its 8-byte boundary at 16. Four tail
// bytes after channels round the size up to 56.
struct SourceEntry {
    TovxTexture texture;
    unsigned char connected;
    const char* name;
    int borderMode;   // 0 clamp, 1 repeat, 2 mirror, 3 black
    int noInputMode;  // 0 error, 1 black, 2 white, 3 transparent
    unsigned char reservedFlag;
    int reservedIndex;
    int width;
    int height;
    int channels;
};

// Fixes the entry array at 16 x 56 = 896 bytes, which is where count sits.
enum { MAX_SOURCE_CONNECTIONS = 16 };

// The struct has no constructor, so count must be set to 0, for example by value-initialising,
// before the first addExternalInput.
struct SourceConnections {
    SourceEntry sources[MAX_SOURCE_CONNECTIONS];
    int count;

    // Appends one entry; a full list stays unchanged.
    void addExternalInput(TovxTexture texture, bool isConnected, const char* sourceName, int border, int noInput, int w,
                          int h, int ch) {
        // A negative count is rejected along with a full one. Nothing reports the dropped input to
        // the caller.
        if (count < 0 || count >= MAX_SOURCE_CONNECTIONS) return;
        SourceEntry& e = sources[count];
        e.texture = texture;
        e.connected = isConnected ? 1 : 0;
        e.name = sourceName;
        e.borderMode = border;
        e.noInputMode = noInput;
        // These two fields are not taken from the arguments and get fixed values on every append.
        e.reservedFlag = 0;
        e.reservedIndex = -1;
        e.width = w;
        e.height = h;
        e.channels = ch;
        // The count is raised only after the entry is filled, so entries below count are always
        // complete.
        ++count;
    }
};

// Every member is 4 bytes wide except boolParams. Those 32 bytes keep vec2Params aligned at 416,
// so the block has no padding, and at 1212 bytes it is the largest argument.
struct AnimatedParameters {
    float floatParams[64];
    int intParams[32];
    unsigned char boolParams[32];
    float vec2Params[16][2];
    float vec3Params[16][3];
    float colorParams[16][3];
    float colorRgbaParams[16][4];
    int floatCount;
    int intCount;
    int boolCount;
    int vec2Count;
    int vec3Count;
    int colorCount;
    int colorRgbaCount;
};

// Fixes the resource array at 16 x 40 = 640 bytes, which is where count sits.
enum { MAX_BUNDLED_RESOURCES = 16 };

// The members take 36 bytes after the two pointers are counted, and alignment pads the entry to
// 40.
struct BundledResourceEntry {
    TovxTexture texture;
    const char* name;
    int width;
    int height;
    int channels;
    int samplerMode;  // 0 linear, 1 nearest
    int wrapMode;     // 0 clamp, 1 repeat, 2 mirror
};

// The count at 640 plus four tail bytes gives 648.
struct BundledResources {
    BundledResourceEntry resources[MAX_BUNDLED_RESOURCES];
    int count;
};

// Fixes the buffer array at 8 x 24 = 192 bytes, which is where count sits.
enum { MAX_DEVICE_BUFFERS = 8 };

// Two ints sit between the two pointers, so the entry has no padding at 24 bytes.
struct DeviceBufferEntry {
    void* data;
    int elementCount;
    int elementSize;
    const char* name;
};

// The count at 192 plus four tail bytes gives 200.
struct DeviceBuffers {
    DeviceBufferEntry buffers[MAX_DEVICE_BUFFERS];
    int count;
};

// The audio monitor block of the final processing pass; all zero for effects without audio reactivity.
struct AudioVisualizerData {
    float stemLevels[16];
    int numStems;
    int selectedStem;
    int stemColorIndex[16];
    // 16 labels of 6 chars take 96 bytes, from 136 to 232, where channelValues begins.
    char stemLabels[16][6];
    // This is the only member whose size depends on kAudioChannelCount, so every later offset is
    // checked relative to kChannelValuesEnd.
    float channelValues[kAudioChannelCount];
    int channelCount;
    int selectedSource;
    char selectedStemName[8];
    float routeLevels[16];
    int routeSources[16];
    int routeMuted[16];
    int routeStems[16];
    int numRoutesFilled;
    int numRoutes;
    int selectedRoute;
    // When nonzero, the final pass paints the monitor over the image and forces alpha to 1 at
    // every pixel.
    int showMonitor;
    int showDimmedEffect;
    // When nonzero, the final pass paints the progress box. The row path also sends every such row
    // to the full per-pixel body instead of its shorter way.
    int toolRunning;
    int progressCurrent;
    int progressTotal;
    int extractingStems;
};

// ---- layout checks: a mismatch here means host and device disagree on the arguments ----
static_assert(sizeof(void*) == 8 && sizeof(TovxTexture) == 8, "64-bit handles and pointers");

// The last member, reservedN, starts at 216, and 216 + 5 x 4 = 236, so the struct has no tail
// padding.
static_assert(sizeof(SystemParameters) == 236 && alignof(SystemParameters) == 4, "SystemParameters");
static_assert(offsetof(SystemParameters, width) == 0, "");
static_assert(offsetof(SystemParameters, height) == 4, "");
static_assert(offsetof(SystemParameters, time) == 8, "");
static_assert(offsetof(SystemParameters, frameRate) == 12, "");
static_assert(offsetof(SystemParameters, timeTicks) == 16, "");
static_assert(offsetof(SystemParameters, reservedA) == 20, "");
static_assert(offsetof(SystemParameters, pixelAspectRatio) == 24, "");
static_assert(offsetof(SystemParameters, imageAspect) == 28, "");
static_assert(offsetof(SystemParameters, renderScaleX) == 32, "");
static_assert(offsetof(SystemParameters, renderScaleY) == 36, "");
// Two single-byte fields placed back to back share one 4-byte slot.
static_assert(offsetof(SystemParameters, reservedB) == 40, "");
static_assert(offsetof(SystemParameters, interactiveRender) == 41, "");
static_assert(offsetof(SystemParameters, renderWindowX1) == 44, "");
static_assert(offsetof(SystemParameters, renderWindowY1) == 48, "");
static_assert(offsetof(SystemParameters, renderWindowX2) == 52, "");
static_assert(offsetof(SystemParameters, renderWindowY2) == 56, "");
static_assert(offsetof(SystemParameters, sequentialRender) == 60, "");
static_assert(offsetof(SystemParameters, currentExecution) == 64, "");
static_assert(offsetof(SystemParameters, totalExecutions) == 68, "");
static_assert(offsetof(SystemParameters, currentKernel) == 72, "");
static_assert(offsetof(SystemParameters, totalKernels) == 76, "");
static_assert(offsetof(SystemParameters, currentPass) == 80, "");
static_assert(offsetof(SystemParameters, totalPasses) == 84, "");
static_assert(offsetof(SystemParameters, currentPipelineExecution) == 88, "");
static_assert(offsetof(SystemParameters, totalPipelineExecutions) == 92, "");
static_assert(offsetof(SystemParameters, currentPipeline) == 96, "");
static_assert(offsetof(SystemParameters, totalPipelines) == 100, "");
static_assert(offsetof(SystemParameters, currentProcessExecution) == 104, "");
static_assert(offsetof(SystemParameters, totalProcessExecutions) == 108, "");
static_assert(offsetof(SystemParameters, reservedC) == 112, "");
static_assert(offsetof(SystemParameters, reservedD) == 116, "");
static_assert(offsetof(SystemParameters, reservedE) == 120, "");
static_assert(offsetof(SystemParameters, reservedF) == 124, "");
static_assert(offsetof(SystemParameters, reservedG) == 128, "");
static_assert(offsetof(SystemParameters, reservedH) == 132, "");
static_assert(offsetof(SystemParameters, reservedI) == 136, "");
static_assert(offsetof(SystemParameters, globalBlend) == 140, "");
static_assert(offsetof(SystemParameters, transitionProgress) == 144, "");
static_assert(offsetof(SystemParameters, isTransition) == 148, "");
static_assert(offsetof(SystemParameters, accumulationValid) == 152, "");
static_assert(offsetof(SystemParameters, reservedJ) == 156, "");
static_assert(offsetof(SystemParameters, reservedK) == 160, "");
static_assert(offsetof(SystemParameters, reservedL) == 164, "");
static_assert(offsetof(SystemParameters, lastAccumulatedTime) == 168, "");
static_assert(offsetof(SystemParameters, strobeState) == 172, "");
static_assert(offsetof(SystemParameters, dispatchCount) == 176, "");
static_assert(offsetof(SystemParameters, reservedM) == 180, "");
static_assert(offsetof(SystemParameters, premultiplyOutput) == 212, "");
static_assert(offsetof(SystemParameters, reservedN) == 216, "");

static_assert(sizeof(PipelineParameters) == 16 && alignof(PipelineParameters) == 8, "PipelineParameters");
static_assert(offsetof(PipelineParameters, effectName) == 0, "");
static_assert(offsetof(PipelineParameters, version) == 8, "");

// Offset 16 for name proves the seven padding bytes after connected.
static_assert(sizeof(SourceEntry) == 56 && alignof(SourceEntry) == 8, "SourceEntry");
static_assert(offsetof(SourceEntry, texture) == 0, "");
static_assert(offsetof(SourceEntry, connected) == 8, "");
static_assert(offsetof(SourceEntry, name) == 16, "");
static_assert(offsetof(SourceEntry, borderMode) == 24, "");
static_assert(offsetof(SourceEntry, noInputMode) == 28, "");
static_assert(offsetof(SourceEntry, reservedFlag) == 32, "");
static_assert(offsetof(SourceEntry, reservedIndex) == 36, "");
static_assert(offsetof(SourceEntry, width) == 40, "");
static_assert(offsetof(SourceEntry, height) == 44, "");
static_assert(offsetof(SourceEntry, channels) == 48, "");
// 896 bytes of entries, the 4-byte count and 4 tail bytes for 8-byte alignment.
static_assert(sizeof(SourceConnections) == 904 && alignof(SourceConnections) == 8, "SourceConnections");
static_assert(offsetof(SourceConnections, sources) == 0, "");
static_assert(offsetof(SourceConnections, count) == 896, "");

// Consecutive offsets differ by exactly each array's size, for example 384 + 32 = 416, which
// confirms there is no padding.
static_assert(sizeof(AnimatedParameters) == 1212 && alignof(AnimatedParameters) == 4, "AnimatedParameters");
static_assert(offsetof(AnimatedParameters, floatParams) == 0, "");
static_assert(offsetof(AnimatedParameters, intParams) == 256, "");
static_assert(offsetof(AnimatedParameters, boolParams) == 384, "");
static_assert(offsetof(AnimatedParameters, vec2Params) == 416, "");
static_assert(offsetof(AnimatedParameters, vec3Params) == 544, "");
static_assert(offsetof(AnimatedParameters, colorParams) == 736, "");
static_assert(offsetof(AnimatedParameters, colorRgbaParams) == 928, "");
static_assert(offsetof(AnimatedParameters, floatCount) == 1184, "");
static_assert(offsetof(AnimatedParameters, intCount) == 1188, "");
static_assert(offsetof(AnimatedParameters, boolCount) == 1192, "");
static_assert(offsetof(AnimatedParameters, vec2Count) == 1196, "");
static_assert(offsetof(AnimatedParameters, vec3Count) == 1200, "");
static_assert(offsetof(AnimatedParameters, colorCount) == 1204, "");
static_assert(offsetof(AnimatedParameters, colorRgbaCount) == 1208, "");

static_assert(sizeof(BundledResourceEntry) == 40 && alignof(BundledResourceEntry) == 8, "BundledResourceEntry");
static_assert(offsetof(BundledResourceEntry, texture) == 0, "");
static_assert(offsetof(BundledResourceEntry, name) == 8, "");
static_assert(offsetof(BundledResourceEntry, width) == 16, "");
static_assert(offsetof(BundledResourceEntry, height) == 20, "");
static_assert(offsetof(BundledResourceEntry, channels) == 24, "");
static_assert(offsetof(BundledResourceEntry, samplerMode) == 28, "");
static_assert(offsetof(BundledResourceEntry, wrapMode) == 32, "");
// 640 bytes of entries, the 4-byte count and 4 tail bytes.
static_assert(sizeof(BundledResources) == 648 && alignof(BundledResources) == 8, "BundledResources");
static_assert(offsetof(BundledResources, count) == 640, "");

static_assert(sizeof(DeviceBufferEntry) == 24 && alignof(DeviceBufferEntry) == 8, "DeviceBufferEntry");
static_assert(offsetof(DeviceBufferEntry, data) == 0, "");
static_assert(offsetof(DeviceBufferEntry, elementCount) == 8, "");
static_assert(offsetof(DeviceBufferEntry, elementSize) == 12, "");
static_assert(offsetof(DeviceBufferEntry, name) == 16, "");
// 192 bytes of entries, the 4-byte count and 4 tail bytes.
static_assert(sizeof(DeviceBuffers) == 200 && alignof(DeviceBuffers) == 8, "DeviceBuffers");
static_assert(offsetof(DeviceBuffers, count) == 192, "");

// Everything after the channel values moves with the channel count.
constexpr size_t kChannelValuesEnd = 232 + 4 * kAudioChannelCount;
// The 308 bytes after the channel values run from channelCount at 0 to the end of extractingStems
// at 304 + 4.
static_assert(sizeof(AudioVisualizerData) == kChannelValuesEnd + 308 && alignof(AudioVisualizerData) == 4,
              "AudioVisualizerData");
static_assert(offsetof(AudioVisualizerData, numStems) == 64, "");
static_assert(offsetof(AudioVisualizerData, stemColorIndex) == 72, "");
// stemColorIndex takes 16 x 4 bytes from 72 to 136, so the labels start right after it with no
// gap.
static_assert(offsetof(AudioVisualizerData, stemLabels) == 136, "");
static_assert(offsetof(AudioVisualizerData, channelValues) == 232, "");
static_assert(offsetof(AudioVisualizerData, channelCount) == kChannelValuesEnd, "");
static_assert(offsetof(AudioVisualizerData, selectedStemName) == kChannelValuesEnd + 8, "");
// After channelCount, selectedSource and the 8-byte name, 16 bytes are used. Each 16-entry route
// array then adds 64.
static_assert(offsetof(AudioVisualizerData, routeLevels) == kChannelValuesEnd + 16, "");
static_assert(offsetof(AudioVisualizerData, routeSources) == kChannelValuesEnd + 80, "");
static_assert(offsetof(AudioVisualizerData, routeMuted) == kChannelValuesEnd + 144, "");
static_assert(offsetof(AudioVisualizerData, routeStems) == kChannelValuesEnd + 208, "");
static_assert(offsetof(AudioVisualizerData, numRoutesFilled) == kChannelValuesEnd + 272, "");
// numRoutesFilled, numRoutes and selectedRoute take 272 to 284, and the display flags follow in
// declaration order.
static_assert(offsetof(AudioVisualizerData, showMonitor) == kChannelValuesEnd + 284, "");
static_assert(offsetof(AudioVisualizerData, toolRunning) == kChannelValuesEnd + 292, "");
static_assert(offsetof(AudioVisualizerData, extractingStems) == kChannelValuesEnd + 304, "");
// With 24 channels, kChannelValuesEnd is 232 + 96 = 328, and 328 + 308 = 636.
static_assert(kAudioChannelCount != 24 || sizeof(AudioVisualizerData) == 636, "the block of 24 channels");

// The eight kernel arguments must fit CUDA's 4 kB parameter space.
static_assert(sizeof(SystemParameters) + sizeof(PipelineParameters) + 8 + sizeof(SourceConnections) + 8 +
                      sizeof(AnimatedParameters) + sizeof(BundledResources) + sizeof(DeviceBuffers) <=
                  4096,
              "kernel parameters exceed 4 kB");
