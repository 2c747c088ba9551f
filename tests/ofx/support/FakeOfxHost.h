// A minimal in-process OFX host for unit tests: property sets in maps, descriptors and clips, a thread pool.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ofx/api/ofx_api.h"

namespace fakehost {

struct Prop {
    char type = 0;  // 's', 'd', 'i', 'p'
    std::vector<std::string> s;
    std::vector<double> d;
    std::vector<int> i;
    std::vector<void*> p;
    int dimension() const;
};

struct PropSet {
    std::map<std::string, Prop> props;
    std::set<std::string> refused;  // names the host answers with kOfxStatErrUnknown

    OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
    static PropSet* from(OfxPropertySetHandle h) { return reinterpret_cast<PropSet*>(h); }

    bool has(const std::string& name) const { return props.count(name) != 0; }
    int dimension(const std::string& name) const;
    std::string str(const std::string& name, int index = 0) const;
    double dbl(const std::string& name, int index = 0) const;
    int integer(const std::string& name, int index = 0) const;
    void* ptr(const std::string& name, int index = 0) const;
    std::vector<std::string> strs(const std::string& name) const;

    void setStr(const std::string& name, const std::vector<std::string>& v);
    void setDbl(const std::string& name, const std::vector<double>& v);
    void setInt(const std::string& name, const std::vector<int>& v);
    void setPtr(const std::string& name, void* v);
};

struct Param {
    std::string type;
    std::string name;
    PropSet props;
    std::vector<double> value;  // numeric components (ints, booleans and choices too)
    std::string text;           // string parameters
};

struct ParamSet {
    std::map<std::string, std::unique_ptr<Param>> params;
    std::vector<std::string> order;
    PropSet props;
    int editBlocksOpen = 0;
};

// An interact instance is a property set; its handle is the set itself.
inline OfxInteractHandle interactHandle(PropSet& props) { return reinterpret_cast<OfxInteractHandle>(&props); }

struct Clip {
    std::string name;
    PropSet props;
};

struct Effect {
    PropSet props;
    ParamSet params;
    std::map<std::string, std::unique_ptr<Clip>> clips;
    OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
};

// One host at a time; its suites find it through current().
class Host {
public:
    Host();
    ~Host();
    static Host& current();

    OfxHost* ofxHost() { return &host_; }
    PropSet hostProps;
    bool offerMultiThread = false;
    unsigned int threadCount = 3;
    bool offerPropertySuite = true;
    bool offerInteract = false;
    int redraws = 0;

    Effect& newEffect(const std::string& context = kOfxImageEffectContextFilter);

private:
    OfxHost host_;
    std::vector<std::unique_ptr<Effect>> effects_;
};

}  // namespace fakehost
