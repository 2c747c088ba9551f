// The single effect factory: owns the parsed definition and tells the host what the effect is.
#pragma once

#include <string>
#include <vector>

#include "definition/XMLEffectDefinition.h"
#include "ofx/support/HostCapabilities.h"
#include "ofx/support/OfxSupport.h"

// Hosts match saved projects to the plug-in by its identifier: this prefix never changes.
constexpr const char* kPluginIdentifierPrefix = "com.vantrelvfx.ofx.";

class GenericEffectFactory : public OFX::PluginFactoryHelper<GenericEffectFactory> {
public:
    // Parses the embedded definition; throws std::runtime_error("Failed to parse embedded XML") when it is unusable.
    explicit GenericEffectFactory(const std::string& definitionPath);
    // The same with another definition text (tests, or a build carrying a different effect).
    GenericEffectFactory(const std::string& definitionPath, const char* definitionXML);

    void describe(OFX::ImageEffectDescriptor& desc) override;
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) override;
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum context) override;

    // Prefix + the last path component without its extension.
    static std::string generatePluginIdentifier(const std::string& definitionPath);

    // Transition only for transition definitions; filter then general otherwise.
    static std::vector<OFX::ContextEnum> supportedContexts(const XMLEffectDefinition& definition);

    struct GpuSupport {
        bool cuda = false;
        bool openCL = false;
        bool metal = false;
    };
    // Which kernel platforms the definition carries, over the effect-level list and every process.
    static GpuSupport collectGpuSupport(const XMLEffectDefinition& definition);

    const XMLEffectDefinition& getDefinition() const { return definition_; }
    const HostCapabilities& getHostCapabilities() const { return hostCaps_; }
    const std::string& getDefinitionPath() const { return definitionPath_; }
    const std::string& getPluginIdentifier() const { return pluginIdentifier_; }

private:
    void setupBasicProperties(OFX::ImageEffectDescriptor& desc);
    void setupGPUSupport(OFX::ImageEffectDescriptor& desc);
    void warmUpCuda();
    void logOverlayChoice();

    XMLEffectDefinition definition_;
    std::string definitionPath_;
    std::string pluginIdentifier_;
    HostCapabilities hostCaps_;
};
