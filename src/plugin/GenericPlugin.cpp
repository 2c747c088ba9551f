// The plug-in entry: opens the log and hands the host the one effect factory of this build.
#include <exception>
#include <string>

#include "definition/EmbeddedDefinition.h"
#include "log/Logger.h"
#include "plugin/GenericEffectFactory.h"

namespace {

// Built on first use and kept for the life of the process: hosts call into it until they unload us.
GenericEffectFactory* g_factory = nullptr;

}  // namespace

namespace OFX {
namespace Plugin {

void getPluginIDs(PluginFactoryArray& ids) {
    std::string effectId = tovx::kEffectId;
    if (effectId.size() >= 2 && effectId.front() == '"' && effectId.back() == '"') {
        effectId = effectId.substr(1, effectId.size() - 2);
    }

    Logger& log = Logger::getInstance();
    log.setDebugLevel(LOG_INFO);
    log.setEffectName(effectId);
    log.logMessage(LOG_INFO, "Creating factory for effect: %s", effectId.c_str());
    log.logMessage(LOG_INFO, "XML path: %s", tovx::kDefinitionPath);

    if (g_factory == nullptr) {
        try {
            g_factory = new GenericEffectFactory(tovx::kDefinitionPath);
        } catch (const std::exception& e) {
            // The OFX layer turns this into "no plug-ins"; the log says why.
            log.logMessage(LOG_ERROR, "✗ Effect factory could not be created: %s", e.what());
            log.flush();
            throw;
        }
    }
    ids.push_back(g_factory);
}

}  // namespace Plugin
}  // namespace OFX
