// Process-wide store of overlay definitions by effect name, filled while the effect is described.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "definition/XMLEffectDefinition.h"

namespace OFX {

class OverlayDefinitionRegistry {
public:
    struct OverlayConfig {
        std::vector<XMLEffectDefinition::OverlayDef> overlays;
        XMLEffectDefinition::OverlayCoordSystem coordSystem = XMLEffectDefinition::COORDS_UV;
    };

    static OverlayDefinitionRegistry& getInstance();

    // Inserts or replaces.
    void registerOverlays(const std::string& effectName, const std::vector<XMLEffectDefinition::OverlayDef>& overlays,
                          XMLEffectDefinition::OverlayCoordSystem coordSystem);
    void setActiveEffect(const std::string& name);
    std::string getActiveEffect() const;
    // A copy of the stored list, or none for an unknown effect.
    std::optional<std::vector<XMLEffectDefinition::OverlayDef>> getOverlays(const std::string& name) const;
    XMLEffectDefinition::OverlayCoordSystem getCoordSystem(const std::string& name) const;

private:
    OverlayDefinitionRegistry() = default;
    mutable std::mutex mutex_;
    std::map<std::string, OverlayConfig> configs_;
    std::string activeEffect_;
};

}  // namespace OFX
