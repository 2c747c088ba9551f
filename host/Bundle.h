// Loading an OFX bundle and driving one of its plug-ins through its actions.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/Effect.h"
#include "host/Host.h"

namespace ofxhost {

class Bundle {
public:
    // `path` is a .ofx.bundle folder or the .ofx binary inside it; throws HostError.
    static std::unique_ptr<Bundle> open(const std::string& path);
    ~Bundle();

    const std::string& bundlePath() const { return bundlePath_; }
    const std::string& binaryPath() const { return binaryPath_; }
    const std::vector<OfxPlugin*>& plugins() const { return plugins_; }
    // The plug-in with that identifier, or the first one when `identifier` is empty; throws HostError.
    OfxPlugin* find(const std::string& identifier) const;

private:
    Bundle() = default;
    std::string bundlePath_;
    std::string binaryPath_;
    void* library_ = nullptr;
    std::vector<OfxPlugin*> plugins_;
};

// "filter" -> kOfxImageEffectContextFilter and back; empty for unknown names.
std::string ofxContextFromName(const std::string& name);
std::string contextShortName(const std::string& ofxContext);

// The action the plug-in is running on the main thread, for crash reports; null between actions.
const char* actionInProgress();
// Marks plug-in code running for the lifetime of the scope.
class ActionScope {
public:
    explicit ActionScope(const char* action);
    ~ActionScope();
    ActionScope(const ActionScope&) = delete;
    ActionScope& operator=(const ActionScope&) = delete;

private:
    const char* previous_;
};

// One plug-in of a bundle: load, describe, contexts and one instance, unloaded on destruction.
class PluginSession {
public:
    PluginSession(Host& host, const Bundle& bundle, OfxPlugin* plugin);
    ~PluginSession();
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    OfxPlugin* plugin() const { return plugin_; }
    Host& host() { return host_; }

    // Each throws HostError naming the action and the status when the plug-in fails it.
    void loadAndDescribe();
    Effect& describeInContext(const std::string& ofxContext);
    // `prepare` runs on the new instance (clips connected, project set) before createInstance is sent.
    Effect& createInstance(const std::string& ofxContext, const std::function<void(Effect&)>& prepare = {});
    void destroyInstance();

    Effect& descriptor() { return *descriptor_; }
    Effect* instance() { return instance_.get(); }
    // The first supported context among filter, general, transition, then any other.
    std::string defaultContext() const;

    // Calls the plug-in's main entry; a C++ exception escaping it counts as kOfxStatErrUnknown.
    OfxStatus call(const char* action, const void* handle, PropertySet* inArgs, PropertySet* outArgs);
    // Calls an action and throws HostError unless it returns kOfxStatOK or kOfxStatReplyDefault.
    OfxStatus require(const char* action, const void* handle, PropertySet* inArgs, PropertySet* outArgs);

    // Tells the instance a parameter changed: begin, instanceChanged, end.
    void sendParamChanged(const std::string& name, const char* reason);
    // Dispatches changes the plug-in made itself while `sendParamChanged` ran, a bounded number of times.
    void dispatchPluginChanges();

private:
    Host& host_;
    const Bundle& bundle_;
    OfxPlugin* plugin_;
    bool loaded_ = false;
    std::unique_ptr<Effect> descriptor_;
    std::vector<std::unique_ptr<Effect>> contextDescriptors_;
    std::unique_ptr<Effect> instance_;
    std::mutex pendingMutex_;
    std::vector<std::string> pendingChanges_;
    bool dispatching_ = false;
};

}  // namespace ofxhost
