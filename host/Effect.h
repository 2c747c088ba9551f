// Effect descriptors and instances with their clips and the images fetched from them.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/images/Image.h"
#include "host/ParamStore.h"
#include "host/PropertySet.h"
#include "ofx/api/ofx_api.h"

namespace ofxhost {

class Effect;

class Clip {
public:
    Clip(Effect* owner, const std::string& name, bool descriptor);
    Clip(Effect* owner, const Clip& descriptor);  // instance clip made from a descriptor

    const std::string& name() const { return name_; }
    PropertySet& props() { return props_; }
    const PropertySet& props() const { return props_; }
    Effect* owner() const { return owner_; }

    // The pixels this clip delivers (null when unconnected); `rod` is in canonical coordinates.
    void connect(std::shared_ptr<PixelBuffer> pixels, const OfxRectD& rod);
    void disconnect();
    std::shared_ptr<PixelBuffer> pixels() const { return pixels_; }
    bool connected() const { return pixels_ != nullptr; }
    OfxRectD regionOfDefinition() const { return rod_; }

    bool isValid() const { return magic_ == kMagic; }
    ~Clip() { magic_ = 0; }

private:
    void defineProperties(bool descriptor);

    static constexpr unsigned kMagic = 0xc11bc11bu;
    unsigned magic_ = kMagic;
    Effect* owner_;
    std::string name_;
    PropertySet props_;
    std::shared_ptr<PixelBuffer> pixels_;
    OfxRectD rod_{0, 0, 0, 0};
};

// An image handed to the plug-in by clipGetImage; its handle is its property set.
struct FetchedImage {
    PropertySet props;
    std::shared_ptr<PixelBuffer> pixels;
    std::string clipName;
};

// Memory from imageMemoryAlloc.
struct ImageMemory {
    static constexpr unsigned kMagic = 0x1a9e3e30u;
    unsigned magic = kMagic;
    std::vector<unsigned char> bytes;
    int locks = 0;
};

class Effect {
public:
    enum class Stage { Descriptor, ContextDescriptor, Instance };

    // A descriptor for describe; a context descriptor copies the descriptor's properties.
    Effect(Stage stage, const std::string& context, const Effect* base);
    ~Effect();
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    Stage stage() const { return stage_; }
    const std::string& context() const { return context_; }
    PropertySet& props() { return props_; }
    const PropertySet& props() const { return props_; }
    ParamSet& params() { return params_; }
    const ParamSet& params() const { return params_; }

    Clip* defineClip(const std::string& name);  // null when the name exists
    Clip* clip(const std::string& name) const;
    const std::vector<std::unique_ptr<Clip>>& clips() const { return clips_; }
    // Builds instance clips and parameters from a context descriptor.
    void instantiateFrom(const Effect& contextDescriptor);

    // Images the plug-in holds until it releases them by handle.
    FetchedImage* addImage(std::unique_ptr<FetchedImage> image);
    static bool releaseImage(PropertySet* handle);
    std::size_t heldImageCount() const;

    // The image effect suite's abort function: counts the call and answers true from the `abortAfter`-th call
    // since the last startAbortCount on (never when it is 0).
    bool checkAbort() {
        const long n = ++abortChecks_;
        return abortAfter_ > 0 && n >= abortAfter_;
    }
    void startAbortCount(long abortAfter) {
        abortAfter_ = abortAfter;
        abortChecks_ = 0;
    }
    long abortChecks() const { return abortChecks_; }
    bool abortAnswered() const { return abortAfter_ > 0 && abortChecks_ >= abortAfter_; }

    // Render scale of the images clipGetImage hands out.
    OfxPointD renderScale{1.0, 1.0};

    bool isValid() const { return magic_ == kMagic; }
    OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
    static Effect* fromHandle(OfxImageEffectHandle handle);

private:
    static constexpr unsigned kMagic = 0xeffec7edu;
    unsigned magic_ = kMagic;
    Stage stage_;
    std::string context_;
    PropertySet props_;
    ParamSet params_;
    std::vector<std::unique_ptr<Clip>> clips_;
    mutable std::mutex imageMutex_;
    std::map<PropertySet*, std::unique_ptr<FetchedImage>> images_;
    std::atomic<long> abortChecks_{0};
    // Atomic: a host's interface thread may ask for the abort while the render runs.
    std::atomic<long> abortAfter_{0};
};

// An overlay interact instance: its property set and the draw context its draw calls go to.
struct Interact {
    static constexpr unsigned kMagic = 0x1a7e7ac7u;
    unsigned magic = kMagic;
    PropertySet props{true};
    int redrawRequests = 0;
    int swapRequests = 0;
};

}  // namespace ofxhost
