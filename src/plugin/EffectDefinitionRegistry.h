// Process-wide map from effect name to its parsed definition (not owned).
#pragma once

#include <map>
#include <mutex>
#include <string>

class XMLEffectDefinition;

class EffectDefinitionRegistry {
public:
    static EffectDefinitionRegistry& getInstance();

    // A null definition is refused with an error line; otherwise inserts or replaces.
    void registerDefinition(const std::string& name, const XMLEffectDefinition* definition);
    // The registered definition, or null.
    const XMLEffectDefinition* getDefinition(const std::string& name) const;
    void clear();

private:
    EffectDefinitionRegistry() = default;

    mutable std::mutex mutex_;
    std::map<std::string, const XMLEffectDefinition*> definitions_;
};
