// The property suite: typed get and set calls on any property set the host made.
#include "host/suites/SuiteSupport.h"

namespace ofxhost {

namespace {

// Nothing thrown here may unwind into the plug-in.
#define OFXHOST_PROP_CALL(CALL)                                                                                        \
    PropertySet* p = propsOf(properties);                                                                              \
    if (!p) return kOfxStatErrBadHandle;                                                                               \
    try {                                                                                                              \
        return toStatus(p->CALL);                                                                                      \
    } catch (...) {                                                                                                    \
        return kOfxStatErrMemory;                                                                                      \
    }

// Each entry point below expands the macro into its whole body: the handle goes through propsOf,
// and a null or invalid handle returns kOfxStatErrBadHandle before the PropertySet is touched.
// Otherwise the call goes to the PropertySet method of the same name, and toStatus maps its
// PropStatus result. For example, a getInt on a property held as another type gives WrongType,
// which becomes kOfxStatErrValue. The single-value calls take an index into the property, and the
// N calls take a count of values.
OfxStatus propSetPointer(OfxPropertySetHandle properties, const char* property, int index,
                         void* value){OFXHOST_PROP_CALL(setPointer(property, index, value))} OfxStatus
    propSetString(OfxPropertySetHandle properties, const char* property, int index,
                  const char* value){OFXHOST_PROP_CALL(setString(property, index, value))} OfxStatus
    propSetDouble(OfxPropertySetHandle properties, const char* property, int index,
                  double value){OFXHOST_PROP_CALL(setDouble(property, index, value))} OfxStatus
    propSetInt(OfxPropertySetHandle properties, const char* property, int index,
               int value){OFXHOST_PROP_CALL(setInt(property, index, value))} OfxStatus
    propSetPointerN(OfxPropertySetHandle properties, const char* property, int count,
                    void* const* value){OFXHOST_PROP_CALL(setPointerN(property, count, value))} OfxStatus
    propSetStringN(OfxPropertySetHandle properties, const char* property, int count,
                   const char* const* value){OFXHOST_PROP_CALL(setStringN(property, count, value))} OfxStatus
    propSetDoubleN(OfxPropertySetHandle properties, const char* property, int count,
                   const double* value){OFXHOST_PROP_CALL(setDoubleN(property, count, value))} OfxStatus
    propSetIntN(OfxPropertySetHandle properties, const char* property, int count,
                const int* value){OFXHOST_PROP_CALL(setIntN(property, count, value))} OfxStatus
    propGetPointer(OfxPropertySetHandle properties, const char* property, int index,
                   void** value){OFXHOST_PROP_CALL(getPointer(property, index, value))} OfxStatus
    propGetString(OfxPropertySetHandle properties, const char* property, int index,
                  char** value){OFXHOST_PROP_CALL(getString(property, index, value))} OfxStatus
    propGetDouble(OfxPropertySetHandle properties, const char* property, int index,
                  double* value){OFXHOST_PROP_CALL(getDouble(property, index, value))} OfxStatus
    propGetInt(OfxPropertySetHandle properties, const char* property, int index,
               int* value){OFXHOST_PROP_CALL(getInt(property, index, value))} OfxStatus
    propGetPointerN(OfxPropertySetHandle properties, const char* property, int count,
                    void** value){OFXHOST_PROP_CALL(getPointerN(property, count, value))} OfxStatus
    propGetStringN(OfxPropertySetHandle properties, const char* property, int count,
                   char** value){OFXHOST_PROP_CALL(getStringN(property, count, value))} OfxStatus
    propGetDoubleN(OfxPropertySetHandle properties, const char* property, int count,
                   double* value){OFXHOST_PROP_CALL(getDoubleN(property, count, value))} OfxStatus
    propGetIntN(OfxPropertySetHandle properties, const char* property, int count,
                int* value){OFXHOST_PROP_CALL(getIntN(property, count, value))} OfxStatus
    propReset(OfxPropertySetHandle properties, const char* property){OFXHOST_PROP_CALL(reset(property))} OfxStatus
    propGetDimension(OfxPropertySetHandle properties, const char* property, int* count) {
    // As in every other entry point, count is only reached through the PropertySet call, so a bad
    // handle leaves it unwritten.
    OFXHOST_PROP_CALL(dimension(property, count))
}
#undef OFXHOST_PROP_CALL

}  // namespace

// The table is filled by position, so this order must follow the member order of
// OfxPropertySuiteV1. Without extern, a namespace-scope const would have internal linkage, and
// suiteTable in Suites.cpp could not take its address.
extern const OfxPropertySuiteV1 kPropertySuite = {
    propSetPointer,  propSetString,  propSetDouble,  propSetInt,    propSetPointerN, propSetStringN,
    propSetDoubleN,  propSetIntN,    propGetPointer, propGetString, propGetDouble,   propGetInt,
    propGetPointerN, propGetStringN, propGetDoubleN, propGetIntN,   propReset,       propGetDimension,
};

}  // namespace ofxhost
