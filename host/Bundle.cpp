// dlopen of a bundle's binary and the action sequence a host sends to one plug-in.
#include "host/Bundle.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <dirent.h>

namespace ofxhost {

namespace {

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Trailing slashes are stripped first, so "/a/Foo.ofx.bundle/" gives "Foo.ofx.bundle". A path of
// just "/" stays "/".
std::string baseName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The binary inside a bundle folder: <name>.ofx first, else the only .ofx there.
std::string binaryInBundle(const std::string& bundle) {
    // For "Foo.ofx.bundle" the name becomes "Foo", so the binary it expects is
    // <bundle>/Contents/Linux-x86-64/Foo.ofx.
    std::string name = baseName(bundle);
    if (endsWith(name, ".ofx.bundle")) name.resize(name.size() - std::string(".ofx.bundle").size());
    const std::string archDir = bundle + "/Contents/Linux-x86-64";
    const std::string expected = archDir + "/" + name + ".ofx";
    if (isFile(expected)) return expected;
    // The fallback lists the arch folder. Zero candidates and two or more candidates both end in
    // the throw below, so nothing depends on readdir order.
    std::vector<std::string> found;
    if (DIR* dir = ::opendir(archDir.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string file = entry->d_name;
            if (endsWith(file, ".ofx") && isFile(archDir + "/" + file)) found.push_back(archDir + "/" + file);
        }
        ::closedir(dir);
    }
    if (found.size() == 1) return found.front();
    throw HostError("cannot load bundle '" + bundle + "': no Contents/Linux-x86-64/" + name + ".ofx in it");
}

// Each entry pairs a short context name with its OFX context string; ofxContextFromName and
// contextShortName both scan this one table.
const std::pair<const char*, const char*> kContexts[] = {
    {"filter", kOfxImageEffectContextFilter},         {"general", kOfxImageEffectContextGeneral},
    {"transition", kOfxImageEffectContextTransition}, {"generator", kOfxImageEffectContextGenerator},
    {"paint", kOfxImageEffectContextPaint},           {"retimer", kOfxImageEffectContextRetimer},
};

// Holds the name of the action currently inside plug-in code. ActionScope swaps it atomically, and
// actionInProgress reads it from any thread. The pointers stored here are action names that
// outlive the scope, such as kOfx* constants and string literals.
std::atomic<const char*> gActionInProgress{nullptr};

}  // namespace

const char* actionInProgress() { return gActionInProgress.load(); }

// Saves the action that was already marked and restores it on destruction. A scope nested inside
// another, such as an action called during loading, therefore unwinds back to the outer action and
// not to null.
ActionScope::ActionScope(const char* action) : previous_(gActionInProgress.exchange(action)) {}
ActionScope::~ActionScope() { gActionInProgress.store(previous_); }

// Accepts either the short name or the full OFX string and always returns the full string. For
// example, "filter" and kOfxImageEffectContextFilter both give kOfxImageEffectContextFilter, and
// an unknown name gives "".
std::string ofxContextFromName(const std::string& name) {
    for (const auto& c : kContexts)
        if (name == c.first || name == c.second) return c.second;
    return "";
}

// An unknown context string comes back unchanged, so error messages still show something readable.
std::string contextShortName(const std::string& ofxContext) {
    for (const auto& c : kContexts)
        if (ofxContext == c.second) return c.first;
    return ofxContext;
}

std::unique_ptr<Bundle> Bundle::open(const std::string& path) {
    std::unique_ptr<Bundle> bundle(new Bundle());
    if (isDirectory(path)) {
        bundle->bundlePath_ = path;
        bundle->binaryPath_ = binaryInBundle(path);
    } else if (isFile(path)) {
        bundle->binaryPath_ = path;
        // For a file, the bundle path is everything before "/Contents/". For example,
        // "/x/Foo.ofx.bundle/Contents/Linux-x86-64/Foo.ofx" gives "/x/Foo.ofx.bundle". A file
        // outside any Contents folder is its own bundle path.
        const auto contents = path.rfind("/Contents/");
        bundle->bundlePath_ = contents == std::string::npos ? path : path.substr(0, contents);
    } else {
        throw HostError("cannot load bundle '" + path + "': no such file or folder");
    }
    // A bare file name would make dlopen search the library path instead of the given file.
    if (char* resolved = ::realpath(bundle->binaryPath_.c_str(), nullptr)) {
        bundle->binaryPath_ = resolved;
        std::free(resolved);
    }
    ActionScope scope("loading the bundle");
    // Clears any earlier error, so the dlerror read after a failed dlopen describes this call.
    dlerror();
    // RTLD_NOW resolves every symbol now, so an unresolved one fails the load here rather than
    // during a later action. RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
    bundle->library_ = ::dlopen(bundle->binaryPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!bundle->library_) {
        const char* why = dlerror();
        throw HostError("cannot load bundle '" + path + "': " + (why ? why : "dlopen failed"));
    }
    using CountFn = int (*)();
    using GetFn = OfxPlugin* (*)(int);
    auto count = reinterpret_cast<CountFn>(::dlsym(bundle->library_, "OfxGetNumberOfPlugins"));
    auto get = reinterpret_cast<GetFn>(::dlsym(bundle->library_, "OfxGetPlugin"));
    if (!count || !get)
        throw HostError("cannot load bundle '" + path + "': OfxGetNumberOfPlugins or OfxGetPlugin is missing");
    int n = 0;
    // Exceptions from the plug-in's exported functions become HostError, so callers handle a
    // single exception type.
    try {
        n = count();
    } catch (...) {
        throw HostError("cannot load bundle '" + path + "': OfxGetNumberOfPlugins threw an exception");
    }
    // A negative count runs no iterations and then fails at the empty check below.
    if (n > 4096) throw HostError("cannot load bundle '" + path + "': it claims " + std::to_string(n) + " plug-ins");
    for (int i = 0; i < n; ++i) {
        OfxPlugin* plugin = nullptr;
        try {
            plugin = get(i);
        } catch (...) {
            throw HostError("cannot load bundle '" + path + "': OfxGetPlugin(" + std::to_string(i) +
                            ") threw an exception");
        }
        // Null plug-ins are skipped, so an index into plugins_ need not equal the index that was
        // passed to OfxGetPlugin.
        if (plugin) bundle->plugins_.push_back(plugin);
    }
    if (bundle->plugins_.empty()) throw HostError("no plug-in in bundle '" + path + "'");
    return bundle;
}

Bundle::~Bundle() {
    // The library stays loaded: plug-ins may have started threads or registered exit handlers.
}

OfxPlugin* Bundle::find(const std::string& identifier) const {
    // front() is valid here because open throws whenever it finds no plug-in.
    if (identifier.empty()) return plugins_.front();
    for (OfxPlugin* p : plugins_)
        if (p->pluginIdentifier && identifier == p->pluginIdentifier) return p;
    throw HostError("no plug-in '" + identifier + "' in bundle '" + bundlePath_ + "'");
}

PluginSession::PluginSession(Host& host, const Bundle& bundle, OfxPlugin* plugin)
    : host_(host), bundle_(bundle), plugin_(plugin) {}

PluginSession::~PluginSession() {
    destroyInstance();
    if (loaded_) call(kOfxActionUnload, nullptr, nullptr, nullptr);
}

OfxStatus PluginSession::call(const char* action, const void* handle, PropertySet* inArgs, PropertySet* outArgs) {
    // A plug-in without a main entry gets a status back instead of a call through a null pointer.
    if (!plugin_->mainEntry) return kOfxStatErrMissingHostFeature;
    // Marks the action for crash reports for exactly the duration of the call.
    ActionScope scope(action);
    try {
        return plugin_->mainEntry(action, handle, reinterpret_cast<OfxPropertySetHandle>(inArgs),
                                  reinterpret_cast<OfxPropertySetHandle>(outArgs));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ofxhost: plug-in threw from %s: %s\n", action, e.what());
    } catch (...) {
        std::fprintf(stderr, "ofxhost: plug-in threw from %s\n", action);
    }
    return kOfxStatErrUnknown;
}

OfxStatus PluginSession::require(const char* action, const void* handle, PropertySet* inArgs, PropertySet* outArgs) {
    const OfxStatus status = call(action, handle, inArgs, outArgs);
    // kOfxStatReplyDefault counts as success: the plug-in lets the host do its default.
    if (status != kOfxStatOK && status != kOfxStatReplyDefault)
        throw HostError(std::string(action) + " failed: " + statusName(status));
    return status;
}

// Order matters: the API check, then setHost, load, and describe. loaded_ is set only after load
// succeeds, so the destructor sends unload only to a plug-in that was loaded.
// kOfxPluginPropFilePath is defined before describe so the plug-in can read it there.
void PluginSession::loadAndDescribe() {
    const std::string api = plugin_->pluginApi ? plugin_->pluginApi : "";
    if (api != kOfxImageEffectPluginApi)
        throw HostError("plug-in '" + std::string(plugin_->pluginIdentifier ? plugin_->pluginIdentifier : "?") +
                        "' uses the unsupported API '" + api + "'");
    if (plugin_->setHost) plugin_->setHost(host_.ofxHost());
    require(kOfxActionLoad, nullptr, nullptr, nullptr);
    loaded_ = true;
    descriptor_ = std::make_unique<Effect>(Effect::Stage::Descriptor, "", nullptr);
    descriptor_->props().defineString(kOfxPluginPropFilePath, bundle_.bundlePath());
    require(kOfxActionDescribe, descriptor_->handle(), nullptr, nullptr);
}

std::string PluginSession::defaultContext() const {
    // The preferred order wins over the order in the list. Supported {general, filter} gives
    // filter, and an empty list gives filter.
    const std::vector<std::string> contexts = descriptor_->props().strings(kOfxImageEffectPropSupportedContexts);
    for (const char* preferred :
         {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral, kOfxImageEffectContextTransition}) {
        if (std::find(contexts.begin(), contexts.end(), preferred) != contexts.end()) return preferred;
    }
    return contexts.empty() ? std::string(kOfxImageEffectContextFilter) : contexts.front();
}

// Context descriptors are cached. A second request for the same context returns the same Effect
// without sending describeInContext again.
Effect& PluginSession::describeInContext(const std::string& ofxContext) {
    for (auto& c : contextDescriptors_)
        if (c->context() == ofxContext) return *c;
    const std::vector<std::string> contexts = descriptor_->props().strings(kOfxImageEffectPropSupportedContexts);
    if (std::find(contexts.begin(), contexts.end(), ofxContext) == contexts.end())
        throw HostError("the plug-in does not support the " + contextShortName(ofxContext) + " context");
    auto effect = std::make_unique<Effect>(Effect::Stage::ContextDescriptor, ofxContext, descriptor_.get());
    PropertySet in(false);
    in.defineString(kOfxImageEffectPropContext, ofxContext);
    require(kOfxImageEffectActionDescribeInContext, effect->handle(), &in, nullptr);
    contextDescriptors_.push_back(std::move(effect));
    return *contextDescriptors_.back();
}

Effect& PluginSession::createInstance(const std::string& ofxContext, const std::function<void(Effect&)>& prepare) {
    // Describing the context comes first. If the context is unsupported, the exception leaves any
    // existing instance untouched.
    Effect& contextDescriptor = describeInContext(ofxContext);
    destroyInstance();
    auto instance = std::make_unique<Effect>(Effect::Stage::Instance, ofxContext, &contextDescriptor);
    instance->instantiateFrom(contextDescriptor);
    // The plug-in's own parameter edits are queued by name under the mutex and sent later by
    // dispatchPluginChanges.
    instance->params().onPluginChange = [this](Param& p) {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pendingChanges_.push_back(p.name());
    };
    if (prepare) prepare(*instance);
    // instance_ is assigned before createInstance is sent, so instance() already returns it while
    // the plug-in runs that action. On failure it is reset without sending destroyInstance.
    instance_ = std::move(instance);
    const OfxStatus status = call(kOfxActionCreateInstance, instance_->handle(), nullptr, nullptr);
    if (status != kOfxStatOK && status != kOfxStatReplyDefault) {
        instance_.reset();
        throw HostError(std::string(kOfxActionCreateInstance) + " failed: " + statusName(status));
    }
    // Edits the plug-in makes while creating itself are dropped, not dispatched as changes.
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pendingChanges_.clear();
    return *instance_;
}

void PluginSession::destroyInstance() {
    if (!instance_) return;
    // The status of destroyInstance is ignored. The instance goes away even if the plug-in reports
    // an error.
    call(kOfxActionDestroyInstance, instance_->handle(), nullptr, nullptr);
    if (const std::size_t held = instance_->heldImageCount())
        std::fprintf(stderr, "ofxhost: warning: the plug-in never released %zu image(s)\n", held);
    instance_.reset();
}

void PluginSession::sendParamChanged(const std::string& name, const char* reason) {
    if (!instance_) return;
    PropertySet begin(false);
    begin.defineString(kOfxPropChangeReason, reason);
    // Because require throws, a failed begin stops the sequence, and neither instanceChanged nor
    // end is sent.
    require(kOfxActionBeginInstanceChanged, instance_->handle(), &begin, nullptr);
    PropertySet in(false);
    in.defineString(kOfxPropType, kOfxTypeParameter);
    in.defineString(kOfxPropName, name);
    in.defineString(kOfxPropChangeReason, reason);
    in.defineDouble(kOfxPropTime, host_.time());
    in.defineDouble(kOfxImageEffectPropRenderScale, std::vector<double>{1.0, 1.0});
    require(kOfxActionInstanceChanged, instance_->handle(), &in, nullptr);
    PropertySet end(false);
    end.defineString(kOfxPropChangeReason, reason);
    require(kOfxActionEndInstanceChanged, instance_->handle(), &end, nullptr);
}

void PluginSession::dispatchPluginChanges() {
    // Guards against re-entry: a nested call made while a change is being sent returns at once,
    // and the outer loop picks up anything newly queued.
    if (dispatching_) return;
    dispatching_ = true;
    // A plug-in that answers every change with another change must not loop forever.
    int budget = 256;
    for (;;) {
        std::string name;
        {
            std::lock_guard<std::mutex> lock(pendingMutex_);
            // budget is decremented only when the queue is non-empty. After 256 sends, whatever is
            // still queued is discarded.
            if (pendingChanges_.empty() || budget-- <= 0) {
                pendingChanges_.clear();
                break;
            }
            // Changes are sent first in, first out, in the order the plug-in made them.
            name = pendingChanges_.front();
            pendingChanges_.erase(pendingChanges_.begin());
        }
        try {
            sendParamChanged(name, kOfxChangePluginEdited);
        } catch (...) {
            // The flag is reset before rethrowing so later dispatches are not blocked for good.
            // The changes still queued are kept.
            dispatching_ = false;
            throw;
        }
    }
    dispatching_ = false;
}

}  // namespace ofxhost
