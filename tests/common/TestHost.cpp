// The test host: the real property suite behind refused names and a record of what the plug-in set, and its effects.
#include "tests/common/TestHost.h"

#include <type_traits>
#include <utility>

#include "host/suites/Suites.h"

namespace tovxtest {

namespace {

// Fetched from the host's suite table on the first call and cached in a function-local static.
// Every later forward uses that same real suite.
const OfxPropertySuiteV1& hostPropertySuite() {
    static const auto* suite = static_cast<const OfxPropertySuiteV1*>(ofxhost::suiteTable(kOfxPropertySuite, 1));
    return *suite;
}

// Plug-ins keep suite pointers past one host's life; only a test host current now refuses or records.
template <auto Member, bool Records, typename... Args>
OfxStatus forward(OfxPropertySetHandle set, const char* name, Args... args) {
    // dynamic_cast yields null when no host is current or the current one is a plain Host. The
    // call then passes straight through, neither refused nor recorded.
    auto* host = dynamic_cast<TestHost*>(ofxhost::Host::current());
    // A refused name never reaches the real suite, so the set is left unchanged.
    if (host && host->refuses(set, name)) return kOfxStatErrUnknown;
    const OfxStatus status = (hostPropertySuite().*Member)(set, name, args...);
    // Only setters (Records true) that returned kOfxStatOK are recorded, so a failed set never
    // counts as written.
    if (Records && host && status == kOfxStatOK) host->recordSet(set, name);
    return status;
}

// The function-pointer parameter carries only its type. This lets Args be deduced from the suite
// member's signature.
template <auto Member, bool Records, typename... Args>
constexpr auto forwarder(OfxStatus (*)(OfxPropertySetHandle, const char*, Args...)) {
    return &forward<Member, Records, Args...>;
}

// decltype of the member access is a reference to the function-pointer type. Removing the
// reference gives the pointer type, whose null value forwarder uses only for deduction.
template <auto Member, bool Records = false>
constexpr auto wrap() {
    using Function = std::remove_reference_t<decltype(std::declval<OfxPropertySuiteV1>().*Member)>;
    return forwarder<Member, Records>(Function{});
}

using S = OfxPropertySuiteV1;
// Initialised by position, so the entries follow the order of OfxPropertySuiteV1's members. The
// eight setters record; the getters, propReset and propGetDimension only check refusals.
const OfxPropertySuiteV1 kPropertySuite = {
    wrap<&S::propSetPointer, true>(),
    wrap<&S::propSetString, true>(),
    wrap<&S::propSetDouble, true>(),
    wrap<&S::propSetInt, true>(),
    wrap<&S::propSetPointerN, true>(),
    wrap<&S::propSetStringN, true>(),
    wrap<&S::propSetDoubleN, true>(),
    wrap<&S::propSetIntN, true>(),
    wrap<&S::propGetPointer>(),
    wrap<&S::propGetString>(),
    wrap<&S::propGetDouble>(),
    wrap<&S::propGetInt>(),
    wrap<&S::propGetPointerN>(),
    wrap<&S::propGetStringN>(),
    wrap<&S::propGetDoubleN>(),
    wrap<&S::propGetIntN>(),
    wrap<&S::propReset>(),
    wrap<&S::propGetDimension>(),
};

}  // namespace

// True only for names recorded by forward, i.e. set through the property suite while this TestHost
// was current.
bool Written::has(const std::string& name) const { return host_.setByPlugin(set_, name); }

void Written::require(const std::string& name, int index, ofxhost::PropType type) const {
    // Throws std::out_of_range unless the plug-in set the name, its type matches and index lies in
    // [0, dim). With dim 2, index 2 throws.
    if (!has(name) || set_.typeOf(name) != type || index < 0 || index >= set_.dim(name))
        throw std::out_of_range(name + "[" + std::to_string(index) + "] as " + ofxhost::propTypeName(type) +
                                " was never set by the plug-in");
}

std::string Written::str(const std::string& name, int index) const {
    require(name, index, ofxhost::PropType::String);
    return set_.str(name, index);
}

int Written::integer(const std::string& name, int index) const {
    require(name, index, ofxhost::PropType::Int);
    return set_.integer(name, index);
}

double Written::dbl(const std::string& name, int index) const {
    require(name, index, ofxhost::PropType::Double);
    return set_.dbl(name, index);
}

void* Written::ptr(const std::string& name, int index) const {
    require(name, index, ofxhost::PropType::Pointer);
    return set_.ptr(name, index);
}

std::vector<std::string> Written::strings(const std::string& name) const {
    // Unlike the scalar getters, an unset property yields an empty list rather than throwing.
    return has(name) ? set_.strings(name) : std::vector<std::string>{};
}

int Written::dim(const std::string& name) const { return has(name) ? set_.dim(name) : -1; }

void TestHost::withhold(const std::string& suite) {
    std::lock_guard<std::mutex> lock(mutex_);
    withheld_.insert(suite);
}

void TestHost::refuse(const ofxhost::PropertySet& set, const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keyed by the set's address, which handleOf also uses as the handle. This lets refuses find
    // the entry from the handle the plug-in passes back.
    refused_[&set].insert(names.begin(), names.end());
}

bool TestHost::setByPlugin(const ofxhost::PropertySet& set, const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = setByPlugin_.find(&set);
    return it != setByPlugin_.end() && it->second.count(name) != 0;
}

// A null name is never refused and never reaches the lock.
bool TestHost::refuses(const void* set, const char* name) const {
    if (!name) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = refused_.find(set);
    return it != refused_.end() && it->second.count(name) != 0;
}

void TestHost::recordSet(const void* set, const char* name) {
    if (!name) return;
    std::lock_guard<std::mutex> lock(mutex_);
    setByPlugin_[set].insert(name);
}

ofxhost::Effect& TestHost::newDescriptor() {
    // Effects are held by unique_ptr, so the returned references stay valid as effects_ grows.
    effects_.push_back(std::make_unique<ofxhost::Effect>(ofxhost::Effect::Stage::Descriptor, "", nullptr));
    return *effects_.back();
}

ofxhost::Effect& TestHost::newContextDescriptor(const std::string& context) {
    // A fresh descriptor serves as the parent, and effects_ keeps it alive as long as the host.
    const ofxhost::Effect& descriptor = newDescriptor();
    effects_.push_back(
        std::make_unique<ofxhost::Effect>(ofxhost::Effect::Stage::ContextDescriptor, context, &descriptor));
    return *effects_.back();
}

ofxhost::Effect& TestHost::newInstance(const ofxhost::Effect& contextDescriptor) {
    effects_.push_back(std::make_unique<ofxhost::Effect>(ofxhost::Effect::Stage::Instance, contextDescriptor.context(),
                                                         &contextDescriptor));
    // The instance is built first, then takes the clips and parameters of the context descriptor.
    effects_.back()->instantiateFrom(contextDescriptor);
    return *effects_.back();
}

const void* TestHost::fetchSuite(const char* name, int version) {
    if (!name) return nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The lock is released before the base fetch. A withheld name wins even over the wrapped
        // property suite.
        if (withheld_.count(name)) return nullptr;
    }
    // Only version 1 of the property suite is wrapped. Other versions and other suites come from
    // Host::fetchSuite.
    if (version == 1 && std::string(name) == kOfxPropertySuite) return &kPropertySuite;
    return Host::fetchSuite(name, version);
}

}  // namespace tovxtest
