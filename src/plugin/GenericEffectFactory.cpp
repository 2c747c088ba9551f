// The effect factory: parses the embedded definition once and describes the effect to the host from it.
#include "plugin/GenericEffectFactory.h"

#include <chrono>
#include <stdexcept>

#include "definition/EmbeddedDefinition.h"
#include "description/ContextDescription.h"
#include "effect/GenericEffect.h"
#include "gpu/gpu_runtime.h"
#include "log/Logger.h"
#include "overlays/GenericOverlayInteract.h"
#include "plugin/EffectDefinitionRegistry.h"

namespace {

Logger& logger() { return Logger::getInstance(); }

const char* yesNo(bool value) { return value ? "true" : "false"; }

}  // namespace

// For example, "effects/Blur.xml" gives the prefix followed by "Blur"; both slash kinds split,
// only the last dot is cut ("a.b.xml" gives "a.b"), and a name with no dot is kept whole.
std::string GenericEffectFactory::generatePluginIdentifier(const std::string& definitionPath) {
    const size_t slash = definitionPath.find_last_of("/\\");
    std::string base = slash == std::string::npos ? definitionPath : definitionPath.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) {
        base.erase(dot);
    }
    return kPluginIdentifierPrefix + base;
}

GenericEffectFactory::GenericEffectFactory(const std::string& definitionPath)
    : GenericEffectFactory(definitionPath, tovx::embeddedDefinitionXML()) {}

// The base class gets its identifier with version 1.0; pluginIdentifier_ is computed again below
// from the same path, so the two values match.
GenericEffectFactory::GenericEffectFactory(const std::string& definitionPath, const char* definitionXML)
    : OFX::PluginFactoryHelper<GenericEffectFactory>(generatePluginIdentifier(definitionPath), 1, 0), definition_(),
      definitionPath_(definitionPath), hostCaps_() {
    logger().logMessage(LOG_DEBUG, "GenericEffectFactory::constructor started");

    // A parse failure throws before anything is registered, so the registry never points at an
    // unusable definition.
    if (!definition_.parseFromEmbeddedXML(definitionXML)) {
        throw std::runtime_error("Failed to parse embedded XML");
    }
    logger().logMessage(LOG_INFO, "Loaded XML from embedded binary (release build)");

    // An empty level or "none" leaves the logger at the level the caller set.
    const std::string& debugLevel = definition_.getDebugLevel();
    if (!debugLevel.empty() && debugLevel != "none") {
        logger().setDebugLevel(debugLevel);
        logger().logMessage(LOG_INFO, "Debug level set from XML: %s", debugLevel.c_str());
    }

    pluginIdentifier_ = generatePluginIdentifier(definitionPath_);

    // The registry stores a pointer to this object's member, so the entry is valid only while this
    // factory lives; a second factory with the same effect name replaces it.
    EffectDefinitionRegistry::getInstance().registerDefinition(definition_.getName(), &definition_);
    logger().logMessage(LOG_DEBUG, "Registered XML definition for '%s' with EffectDefinitionRegistry",
                        definition_.getName().c_str());
    logger().logMessage(LOG_DEBUG, "GenericEffectFactory::constructor finishing");
}

std::vector<OFX::ContextEnum> GenericEffectFactory::supportedContexts(const XMLEffectDefinition& definition) {
    if (definition.isTransition()) {
        return {OFX::eContextTransition};
    }
    return {OFX::eContextFilter, OFX::eContextGeneral};
}

GenericEffectFactory::GpuSupport GenericEffectFactory::collectGpuSupport(const XMLEffectDefinition& definition) {
    GpuSupport support;
    // The platform names are compared exactly, so "CUDA" or an unknown platform sets no flag.
    auto note = [&support](const KernelDef& kernel) {
        if (kernel.platform == "cuda") support.cuda = true;
        if (kernel.platform == "opencl") support.openCL = true;
        if (kernel.platform == "metal") support.metal = true;
    };
    for (const KernelDef& kernel : definition.getKernels()) {
        note(kernel);
    }
    // Kernels inside pipelines count too: a platform found in either list sets its flag.
    for (const PipelineDef& process : definition.getPipelines()) {
        for (const KernelDef& kernel : process.kernels) {
            note(kernel);
        }
    }
    return support;
}

void GenericEffectFactory::setupBasicProperties(OFX::ImageEffectDescriptor& desc) {
    for (const OFX::ContextEnum context : supportedContexts(definition_)) {
        desc.addSupportedContext(context);
    }
    logger().logMessage(LOG_INFO, definition_.isTransition() ? "Registered as TRANSITION context only"
                                                             : "Registered as FILTER context");

    desc.addSupportedBitDepth(OFX::eBitDepthFloat);
    desc.setSingleInstance(false);
    desc.setHostFrameThreading(false);
    desc.setSupportsMultiResolution(false);
    desc.setSupportsTiles(false);
    desc.setTemporalClipAccess(false);
    desc.setRenderTwiceAlways(false);
    desc.setSupportsMultipleClipPARs(false);
    // Instance-safe lets the host render different instances at the same time, but never one
    // instance on two threads at once.
    desc.setRenderThreadSafety(OFX::eRenderInstanceSafe);

    // The support layer throws when a host lacks a property; catching the throw lets describe go
    // on without it.
    try {
        desc.setNoSpatialAwareness(false);
    } catch (const std::exception&) {
        logger().logMessage(LOG_INFO, "  setNoSpatialAwareness not supported by host (skipped)");
    }

    // Accumulation buffers carry state from frame to frame; value 2 asks the host for sequential
    // rendering as a preference rather than a requirement.
    if (!definition_.getAccumulationBuffers().empty()) {
        try {
            desc.getPropertySet().propSetInt("OfxImageEffectInstancePropSequentialRender", 2);
        } catch (const std::exception&) {
            logger().logMessage(LOG_INFO, "  setSequentialRender not supported by host (skipped)");
        }
    }
}

void GenericEffectFactory::setupGPUSupport(OFX::ImageEffectDescriptor& desc) {
    const GpuSupport support = collectGpuSupport(definition_);
    // OpenCL is declared whenever an OpenCL kernel exists; unlike CUDA, it is not checked against
    // the active back end.
    if (support.openCL) {
        desc.setSupportsOpenCLRender(true);
    }
    // A host that enables CUDA hands over device pointers: declaring support that cannot run would have the CPU
    // back end read them and crash the host.
    const bool cudaUsable = tovx::gpu::acceptsCudaImages();
    if (support.cuda && cudaUsable) {
        desc.setSupportsCudaRender(true);
        desc.setSupportsCudaStream(true);
    }
    // Metal kernels are the Apple twins of the CUDA ones; this build never declares Metal rendering.
    logger().logMessage(LOG_INFO, "setupGPUSupport: hasCuda=%s, hasOpenCL=%s, hasMetal=%s", yesNo(support.cuda),
                        yesNo(support.openCL), yesNo(support.metal));
    if (support.cuda && !cudaUsable)
        logger().logMessage(LOG_INFO, "setupGPUSupport: CUDA render support not declared (%s back end active)",
                            tovx::gpu::backendName(tovx::gpu::activeBackend()));
}

void GenericEffectFactory::warmUpCuda() {
    logger().logMessage(LOG_INFO, "Host '%s' reportsCudaSupport: %s", hostCaps_.hostName.c_str(),
                        yesNo(hostCaps_.reportsCudaSupport));
    if (!hostCaps_.reportsCudaSupport) {
        logger().logMessage(LOG_INFO, "Skipping CUDA warm-up (host does not support CUDA rendering)");
        return;
    }
    // Creating the device context here keeps that cost out of the artist's first render.
    const double milliseconds = tovx::gpu::warmUp();
    // The cast drops the fraction, so 12.7 ms is logged as 12.
    logger().logMessage(LOG_INFO, "CUDA context warm-up complete in %lld ms", static_cast<long long>(milliseconds));
}

void GenericEffectFactory::logOverlayChoice() {
    const bool hasXmlOverlays = definition_.hasOverlays();
    bool hasCenterParam = false;
    // The center parameter is only looked up when the definition has no overlays of its own, and
    // it counts only when its type is "vec2".
    if (!hasXmlOverlays && definition_.hasParameter("center")) {
        hasCenterParam = definition_.getParameter("center").type == "vec2";
    }
    logger().logMessage(LOG_INFO,
                        "GenericEffectFactory::describe for '%s': hasXmlOverlays=%d, hasCenterParam=%d, "
                        "supportsOverlays=%d, supportsDrawSuite=%d",
                        definition_.getName().c_str(), hasXmlOverlays ? 1 : 0, hasCenterParam ? 1 : 0,
                        hostCaps_.supportsOverlays ? 1 : 0, hostCaps_.supportsDrawSuite ? 1 : 0);
}

void GenericEffectFactory::describe(OFX::ImageEffectDescriptor& desc) {
    try {
        logger().logMessage(LOG_DEBUG, "🔵 GenericEffectFactory::describe called for '%s'",
                            definition_.getName().c_str());
        logger().logMessage(LOG_DEBUG, "  Plugin identifier: %s", pluginIdentifier_.c_str());
        logger().logMessage(LOG_DEBUG, "  Effect name: %s", definition_.getName().c_str());
        // Flushing before host detection keeps these lines in the log if the host crashes during
        // the calls that follow.
        logger().flush();

        // hostCaps_ must be filled first: the audio check, warmUpCuda, the overlay choice and
        // later describeInContext all read it, and before describe runs it holds only its default
        // values.
        hostCaps_ = HostCapabilities::detect();

        if (!hostCaps_.supportsAudioReactive && definition_.hasAudioReactive()) {
            logger().logMessage(LOG_ERROR,
                                "AUDIO REACTIVE SUPPRESSED (factory): host '%s' has supportsAudioReactive=false",
                                hostCaps_.hostName.c_str());
            // This changes the same definition_ that is registered, so code that reads it through
            // the registry also sees audio reactivity disabled.
            definition_.disableAudioReactive();
        }

        setupBasicProperties(desc);

        logger().logMessage(LOG_INFO, "Setting plugin description: '%s'", definition_.getDescription().c_str());
        desc.setPluginDescription(definition_.getDescription());
        logger().logMessage(LOG_INFO, "Setting plugin grouping: '%s'", definition_.getCategory().c_str());
        desc.setPluginGrouping(definition_.getCategory());
        logger().logMessage(LOG_INFO, "Setting plugin label: '%s'", definition_.getName().c_str());
        desc.setLabel(definition_.getName());

        setupGPUSupport(desc);
        warmUpCuda();
        logOverlayChoice();
        OFX::chooseOverlayInteract(desc, definition_, hostCaps_.supportsOverlays);

        logger().logMessage(LOG_INFO, "GenericEffectFactory::describe completed successfully");
        logger().flush();
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "EXCEPTION in describe(): %s", e.what());
        logger().flush();
        // Each failure is logged and flushed, then rethrown so the host still sees that describe
        // failed.
        throw;
    } catch (...) {
        logger().logMessage(LOG_ERROR, "UNKNOWN EXCEPTION in describe()");
        logger().flush();
        throw;
    }
}

void GenericEffectFactory::describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) {
    try {
        describeEffectInContext(desc, context, definition_, hostCaps_, definitionPath_);
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "✗ GenericEffectFactory::describeInContext failed: %s", e.what());
        throw;
    }
}

OFX::ImageEffect* GenericEffectFactory::createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) {
    logger().logMessage(LOG_DEBUG, "GenericEffectFactory::createInstance called");
    logger().logMessage(LOG_DEBUG, "  Factory XML file: %s", definitionPath_.c_str());
    // The context argument is ignored; each instance gets only the definition path, and the new
    // object is returned to the OFX support layer.
    return new GenericEffect(handle, definitionPath_);
}
