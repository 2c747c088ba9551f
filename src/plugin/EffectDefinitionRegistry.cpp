// Process-wide registry of parsed effect definitions, guarded by its own lock.
#include "plugin/EffectDefinitionRegistry.h"

#include "log/Logger.h"

// A function-local static is built on the first call, with thread-safe initialisation, and lasts
// until the process exits.
EffectDefinitionRegistry& EffectDefinitionRegistry::getInstance() {
    static EffectDefinitionRegistry instance;
    return instance;
}

void EffectDefinitionRegistry::registerDefinition(const std::string& name, const XMLEffectDefinition* definition) {
    if (definition == nullptr) {
        Logger::getInstance().logMessage(
            LOG_ERROR, "EffectDefinitionRegistry::registerDefinition called with null definition for %s", name.c_str());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // operator[] inserts the name or replaces its earlier pointer; only the pointer is kept,
        // so its owner must keep the definition alive while it is registered.
        definitions_[name] = definition;
    }
    Logger::getInstance().logMessage(LOG_DEBUG, "EffectDefinitionRegistry registered definition for '%s'",
                                     name.c_str());
}

const XMLEffectDefinition* EffectDefinitionRegistry::getDefinition(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = definitions_.find(name);
    // The pointer is returned after the lock is released; it stays usable only as long as its
    // owner keeps the definition.
    return it == definitions_.end() ? nullptr : it->second;
}

void EffectDefinitionRegistry::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    definitions_.clear();
}
