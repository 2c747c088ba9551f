/* OFX core: handles, host and plug-in records, geometry types, status codes and core actions/properties. */
#ifndef TOVX_OFX_CORE_H
#define TOVX_OFX_CORE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The plug-in exports exactly two symbols; they must stay visible under a hidden default. */
#if defined(_WIN32)
#define OfxExport __declspec(dllexport)
#else
#define OfxExport __attribute__((visibility("default")))
#endif

/* Opaque handle: the struct is never defined here, so code can only pass it back to the property
   suite. PropertySet wraps one, and haveHandle keeps a null one from reaching the host. */
typedef struct OfxPropertySetStruct* OfxPropertySetHandle;
/* Holds one of the kOfxStat codes below or the GPU codes 1001 and 1002; zero is success. */
typedef int OfxStatus;
typedef double OfxTime;

/* fetchSuite takes this record's own host property set as its first argument, which is how fetch()
   in the support layer calls it; callers treat a null return as a missing suite. */
typedef struct OfxHost {
    OfxPropertySetHandle host;
    const void* (*fetchSuite)(OfxPropertySetHandle host, const char* suiteName, int suiteVersion);
} OfxHost;

/* This is a function type rather than a pointer type, so OfxPlugin::mainEntry declares the pointer
   itself. */
typedef OfxStatus(OfxPluginEntryPoint)(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                                       OfxPropertySetHandle outArgs);

/* setHost hands over the host record. Private::setHost only stores it and loadAction fetches
   suites from it later, so the host must be set before the load action. */
typedef struct OfxPlugin {
    const char* pluginApi;
    int apiVersion;
    const char* pluginIdentifier;
    unsigned int pluginVersionMajor;
    unsigned int pluginVersionMinor;
    void (*setHost)(OfxHost* host);
    OfxPluginEntryPoint* mainEntry;
} OfxPlugin;

typedef struct OfxRangeI {
    int min, max;
} OfxRangeI;
typedef struct OfxRangeD {
    double min, max;
} OfxRangeD;
typedef struct OfxPointI {
    int x, y;
} OfxPointI;
typedef struct OfxPointD {
    double x, y;
} OfxPointD;
typedef struct OfxRectI {
    int x1, y1, x2, y2;
} OfxRectI;
typedef struct OfxRectD {
    double x1, y1, x2, y2;
} OfxRectD;

/* The two entry points every OFX binary exports. */
OfxExport int OfxGetNumberOfPlugins(void);
/* nth counts from zero up to OfxGetNumberOfPlugins() - 1. */
OfxExport OfxPlugin* OfxGetPlugin(int nth);

#define kOfxActionLoad "OfxActionLoad"
#define kOfxActionDescribe "OfxActionDescribe"
#define kOfxActionUnload "OfxActionUnload"
#define kOfxActionPurgeCaches "OfxActionPurgeCaches"
#define kOfxActionSyncPrivateData "OfxActionSyncPrivateData"
#define kOfxActionCreateInstance "OfxActionCreateInstance"
#define kOfxActionDestroyInstance "OfxActionDestroyInstance"
#define kOfxActionInstanceChanged "OfxActionInstanceChanged"
#define kOfxActionBeginInstanceChanged "OfxActionBeginInstanceChanged"
#define kOfxActionEndInstanceChanged "OfxActionEndInstanceChanged"
#define kOfxActionBeginInstanceEdit "OfxActionBeginInstanceEdit"
#define kOfxActionEndInstanceEdit "OfxActionEndInstanceEdit"
/* fillHostDescription reads it as a two-element int; index 0 defaults to 1 and index 1 to 0 when
   the host leaves them out. */
#define kOfxPropAPIVersion "OfxPropAPIVersion"
#define kOfxPropTime "OfxPropTime"
#define kOfxPropIsInteractive "OfxPropIsInteractive"
#define kOfxPluginPropFilePath "OfxPluginPropFilePath"
#define kOfxPropInstanceData "OfxPropInstanceData"
#define kOfxPropType "OfxPropType"
/* The host's value of this property becomes hostName, the string HostCapabilities compares to
   choose a profile. */
#define kOfxPropName "OfxPropName"
#define kOfxPropVersion "OfxPropVersion"
#define kOfxPropVersionLabel "OfxPropVersionLabel"
#define kOfxPropPluginDescription "OfxPropPluginDescription"
#define kOfxPropLabel "OfxPropLabel"
#define kOfxPropIcon "OfxPropIcon"
#define kOfxPropShortLabel "OfxPropShortLabel"
#define kOfxPropLongLabel "OfxPropLongLabel"
#define kOfxPropChangeReason "OfxPropChangeReason"
#define kOfxPropEffectInstance "OfxPropEffectInstance"
#define kOfxPropHostOSHandle "OfxPropHostOSHandle"
#define kOfxChangeUserEdited "OfxChangeUserEdited"
#define kOfxChangePluginEdited "OfxChangePluginEdited"
#define kOfxChangeTime "OfxChangeTime"
/* INT_MAX for a 32-bit int, marking an unbounded upper end. */
#define kOfxFlagInfiniteMax 2147483647
/* Written as -2147483647 - 1 because the literal 2147483648 does not fit in int, so negating it
   would not give an int-typed INT_MIN. */
#define kOfxFlagInfiniteMin (-2147483647 - 1)
#define kOfxBitDepthNone "OfxBitDepthNone"
#define kOfxBitDepthByte "OfxBitDepthByte"
#define kOfxBitDepthShort "OfxBitDepthShort"
#define kOfxBitDepthHalf "OfxBitDepthHalf"
#define kOfxBitDepthFloat "OfxBitDepthFloat"
/* Zero is the only success code, but throwSuiteStatusException also lets the three Reply codes
   through and turns kOfxStatErrMemory into std::bad_alloc. */
#define kOfxStatOK 0
#define kOfxStatFailed 1
#define kOfxStatErrFatal 2
/* A failed property access with this code or kOfxStatErrBadIndex becomes PropertyUnknownToHost;
   kOfxStatErrValue becomes PropertyValueIllegalToHost. */
#define kOfxStatErrUnknown 3
#define kOfxStatErrMissingHostFeature 4
#define kOfxStatErrUnsupported 5
#define kOfxStatErrExists 6
#define kOfxStatErrFormat 7
#define kOfxStatErrMemory 8
#define kOfxStatErrBadHandle 9
#define kOfxStatErrBadIndex 10
#define kOfxStatErrValue 11
#define kOfxStatReplyYes 12
#define kOfxStatReplyNo 13
#define kOfxStatReplyDefault 14
#define kOfxStatUnlicensed 15

#ifdef __cplusplus
}
#endif

#endif
