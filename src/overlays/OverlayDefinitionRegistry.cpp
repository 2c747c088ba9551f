// The overlay definition registry: written by describe, read by the interacts' first draw.
#include "overlays/OverlayDefinitionRegistry.h"

#include "log/Logger.h"

namespace OFX {

// A function-local static, built once and shared by every caller in the process.
OverlayDefinitionRegistry& OverlayDefinitionRegistry::getInstance() {
    static OverlayDefinitionRegistry instance;
    return instance;
}

void OverlayDefinitionRegistry::registerOverlays(const std::string& effectName,
                                                 const std::vector<XMLEffectDefinition::OverlayDef>& overlays,
                                                 XMLEffectDefinition::OverlayCoordSystem coordSystem) {
    {
        // The lock covers only the map write; logging happens after it is released.
        std::lock_guard<std::mutex> lock(mutex_);
        // A second registration under the same name replaces the earlier list and coordinate
        // system.
        configs_[effectName] = OverlayConfig{overlays, coordSystem};
    }
    Logger::getInstance().logMessage(LOG_INFO, "Registered %zu overlays for effect '%s' (coordSystem=%d)",
                                     overlays.size(), effectName.c_str(), static_cast<int>(coordSystem));
}

void OverlayDefinitionRegistry::setActiveEffect(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    activeEffect_ = name;
}

std::string OverlayDefinitionRegistry::getActiveEffect() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return activeEffect_;
}

std::optional<std::vector<XMLEffectDefinition::OverlayDef>>
OverlayDefinitionRegistry::getOverlays(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = configs_.find(name);
    if (it == configs_.end()) {
        return std::nullopt;
    }
    // Returned by value, so the caller's copy stays valid after the lock is released or the entry
    // is replaced.
    return it->second.overlays;
}

XMLEffectDefinition::OverlayCoordSystem OverlayDefinitionRegistry::getCoordSystem(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = configs_.find(name);
    // An unknown effect gets the plain UV system, the same default an OverlayConfig starts with.
    return it == configs_.end() ? XMLEffectDefinition::COORDS_UV : it->second.coordSystem;
}

}  // namespace OFX
