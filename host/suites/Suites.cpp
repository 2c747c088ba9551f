// The suites this host offers, looked up by name and version.
#include "host/suites/Suites.h"

#include <string>

#include "host/suites/SuiteSupport.h"

namespace ofxhost {

// Only an exact name and version pair listed here is served. A null name, an unknown name or an
// unlisted version all give null; for example, the message suite at version 3 gives null.
const void* suiteTable(const char* name, int version) {
    if (!name) return nullptr;
    const std::string n = name;
    if (n == kOfxPropertySuite && version == 1) return &kPropertySuite;
    if (n == kOfxParameterSuite && version == 1) return &kParameterSuite;
    if (n == kOfxImageEffectSuite && version == 1) return &kImageEffectSuite;
    if (n == kOfxMemorySuite && version == 1) return &kMemorySuite;
    if (n == kOfxMultiThreadSuite && version == 1) return &kMultiThreadSuite;
    if (n == kOfxMessageSuite && version == 1) return &kMessageSuiteV1;
    if (n == kOfxMessageSuite && version == 2) return &kMessageSuiteV2;
    if (n == kOfxInteractSuite && version == 1) return &kInteractSuite;
    if (n == kOfxDrawSuite && version == 1) return &kDrawSuite;
    if (n == kOfxParametricParameterSuite && version == 1) return &kParametricSuite;
    if (n == kOfxTimeLineSuite && version == 1) return &kTimeLineSuite;
    if (n == kOfxProgressSuite && version == 1) return &kProgressSuiteV1;
    if (n == kOfxProgressSuite && version == 2) return &kProgressSuiteV2;
    return nullptr;
}

// When options_.progressSuite is off, every version of the progress suite is withheld, and all
// other requests go to suiteTable unchanged.
const void* Host::fetchSuite(const char* name, int version) {
    if (!options_.progressSuite && name && std::string(name) == kOfxProgressSuite) return nullptr;
    return suiteTable(name, version);
}

}  // namespace ofxhost
