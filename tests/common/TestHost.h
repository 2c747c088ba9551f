// The ofxhost host for in-process tests, able to pose as a host that lacks suites or refuses properties.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/Effect.h"
#include "host/Host.h"

namespace tovxtest {

inline OfxPropertySetHandle handleOf(ofxhost::PropertySet& set) { return reinterpret_cast<OfxPropertySetHandle>(&set); }
inline OfxInteractHandle handleOf(ofxhost::Interact& interact) {
    return reinterpret_cast<OfxInteractHandle>(&interact);
}

// A parameter or clip that must exist: a missing one fails the test instead of crashing it.
inline ofxhost::Param& paramOf(const ofxhost::Effect& effect, const std::string& name) {
    ofxhost::Param* param = effect.params().find(name);
    if (!param) throw std::out_of_range("no parameter " + name);
    return *param;
}
inline ofxhost::Clip& clipOf(const ofxhost::Effect& effect, const std::string& name) {
    ofxhost::Clip* clip = effect.clip(name);
    if (!clip) throw std::out_of_range("no clip " + name);
    return *clip;
}

// Parameter names in the order the plug-in defined them.
inline std::vector<std::string> paramNames(const ofxhost::Effect& effect) {
    std::vector<std::string> names;
    for (const auto& param : effect.params().params()) names.push_back(param->name());
    return names;
}

class TestHost;

// A property set as the plug-in wrote it. A property it never set reads as absent (the scalar getters throw
// std::out_of_range), so a host default never passes for a value the plug-in was meant to write.
class Written {
public:
    Written(const TestHost& host, const ofxhost::PropertySet& set) : host_(host), set_(set) {}

    bool has(const std::string& name) const;
    std::string str(const std::string& name, int index = 0) const;
    int integer(const std::string& name, int index = 0) const;
    double dbl(const std::string& name, int index = 0) const;
    void* ptr(const std::string& name, int index = 0) const;
    std::vector<std::string> strings(const std::string& name) const;  // empty when never set
    int dim(const std::string& name) const;                           // -1 when never set

private:
    void require(const std::string& name, int index, ofxhost::PropType type) const;

    const TestHost& host_;
    const ofxhost::PropertySet& set_;
};

class TestHost : public ofxhost::Host {
public:
    explicit TestHost(const ofxhost::HostOptions& options = {}) : Host(options) {}

    // From now on fetchSuite answers null for that suite, in every version.
    void withhold(const std::string& suite);
    // The property suite answers kOfxStatErrUnknown for these names of this set, as a host that does not know them.
    void refuse(const ofxhost::PropertySet& set, const std::vector<std::string>& names);
    // True once the plug-in has set that property of that set through the property suite.
    bool setByPlugin(const ofxhost::PropertySet& set, const std::string& name) const;
    Written written(const ofxhost::PropertySet& set) const { return Written(*this, set); }

    // Effects the host keeps for its lifetime: what describe, describeInContext and createInstance receive.
    ofxhost::Effect& newDescriptor();
    ofxhost::Effect& newContextDescriptor(const std::string& context = kOfxImageEffectContextFilter);
    // An instance with the clips and parameters of a context descriptor.
    ofxhost::Effect& newInstance(const ofxhost::Effect& contextDescriptor);

    const void* fetchSuite(const char* name, int version) override;

    // For the property suite this host hands out.
    bool refuses(const void* set, const char* name) const;
    void recordSet(const void* set, const char* name);

private:
    mutable std::mutex mutex_;
    std::set<std::string> withheld_;
    std::map<const void*, std::set<std::string>> refused_;
    std::map<const void*, std::set<std::string>> setByPlugin_;
    std::vector<std::unique_ptr<ofxhost::Effect>> effects_;
};

}  // namespace tovxtest
