/* OFX colour management properties. */
#ifndef TOVX_OFX_COLOUR_H
#define TOVX_OFX_COLOUR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Holds one of the five management style names on the following lines, from None to OCIO. */
#define kOfxImageEffectPropColourManagementStyle            "OfxImageEffectPropColourManagementStyle"
#define kOfxImageEffectColourManagementNone                 "OfxImageEffectColourManagementNone"
#define kOfxImageEffectColourManagementBasic                "OfxImageEffectColourManagementBasic"
#define kOfxImageEffectColourManagementCore                 "OfxImageEffectColourManagementCore"
#define kOfxImageEffectColourManagementFull                 "OfxImageEffectColourManagementFull"
#define kOfxImageEffectColourManagementOCIO                 "OfxImageEffectColourManagementOCIO"
#define kOfxImageEffectPropColourManagementAvailableConfigs "OfxImageEffectPropColourManagementAvailableConfigs"
#define kOfxImageEffectPropColourManagementConfig           "OfxImageEffectPropColourManagementConfig"
/* The OCIO config, display and view property names are plain strings; nothing in this header ties
   them to a suite. */
#define kOfxImageEffectPropOCIOConfig                       "OfxImageEffectPropOCIOConfig"
#define kOfxImageClipPropColourspace                        "OfxImageClipPropColourspace"
#define kOfxImageClipPropPreferredColourspaces              "OfxImageClipPropPreferredColourspaces"
#define kOfxImageEffectPropDisplayColourspace               "OfxImageEffectPropDisplayColourspace"
#define kOfxImageEffectPropOCIODisplay                      "OfxImageEffectPropOCIODisplay"
#define kOfxImageEffectPropOCIOView                         "OfxImageEffectPropOCIOView"
/* This is an action name, not a property, like the kOfxAction strings in the core header. */
#define kOfxImageEffectActionGetOutputColourspace           "OfxImageEffectActionGetOutputColourspace"

#ifdef __cplusplus
}
#endif

#endif
