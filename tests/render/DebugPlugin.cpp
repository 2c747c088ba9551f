// The shipped effect with debug logging into a directory the test chooses, so tests can read the render's log.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "definition/EmbeddedDefinition.h"
#include "effect/GenericEffect.h"
#include "log/Logger.h"
#include "plugin/GenericEffectFactory.h"

extern const unsigned char tovx_debug_definition_xml[];

namespace {

// TOVX_TEST_DEFINITION_FILE names another definition for tests of definition-driven behaviour; it is read
// once, when this copy of the module first loads.
const char* debugDefinition() {
    static const std::string text = [] {
        const char* path = std::getenv("TOVX_TEST_DEFINITION_FILE");
        if (!path) return std::string(reinterpret_cast<const char*>(tovx_debug_definition_xml));
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }();
    return text.c_str();
}

// Every load starts a log in the directory the test names; the module may stay resident between sessions.
void openLogFromEnvironment() {
    Logger& log = Logger::getInstance();
    if (const char* dir = std::getenv("TOVX_TEST_LOG_DIR")) log.setLogDirectoryForTesting(dir);
    log.setDebugLevel(LOG_DEBUG);
    log.setEffectName(tovx::kEffectId);
}

class DebugFactory : public GenericEffectFactory {
public:
    DebugFactory() : GenericEffectFactory(tovx::kDefinitionPath, debugDefinition()) {}
    void load() override { openLogFromEnvironment(); }
    // Tests read the log after the host unloads the plug-in.
    void unload() override { Logger::getInstance().flush(); }
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override {
        return new GenericEffect(handle, getDefinitionPath(), debugDefinition());
    }
};

DebugFactory* g_factory = nullptr;

}  // namespace

namespace OFX {
namespace Plugin {

void getPluginIDs(PluginFactoryArray& ids) {
    openLogFromEnvironment();
    if (!g_factory) g_factory = new DebugFactory();
    ids.push_back(g_factory);
}

}  // namespace Plugin
}  // namespace OFX
