/* Deprecated OFX names still seen from older hosts. */
#ifndef TOVX_OFX_LEGACY_H
#define TOVX_OFX_LEGACY_H

#ifdef __cplusplus
extern "C" {
#endif

/* This string is not in the kComponents table, so mapPixelComponentStringToEnum turns it into
   ePixelComponentCustom, and the reverse mapping never produces it. */
#define kOfxImageComponentYUVA "OfxImageComponentYUVA"
#define kOfxImageEffectPropInAnalysis "OfxImageEffectPropInAnalysis"
#define kOfxInteractPropViewportSize "OfxInteractPropViewport"
#define kOfxParamDoubleTypeNormalisedX "OfxParamDoubleTypeNormalisedX"
#define kOfxParamDoubleTypeNormalisedY "OfxParamDoubleTypeNormalisedY"
#define kOfxParamDoubleTypeNormalisedXAbsolute "OfxParamDoubleTypeNormalisedXAbsolute"
#define kOfxParamDoubleTypeNormalisedYAbsolute "OfxParamDoubleTypeNormalisedYAbsolute"
#define kOfxParamDoubleTypeNormalisedXY "OfxParamDoubleTypeNormalisedXY"
#define kOfxParamDoubleTypeNormalisedXYAbsolute "OfxParamDoubleTypeNormalisedXYAbsolute"

/* Byte, short and float channel variants, each laid out in y, u, v, a order. */
typedef struct OfxYUVAColourB {
    unsigned char y, u, v, a;
} OfxYUVAColourB;
typedef struct OfxYUVAColourS {
    unsigned short y, u, v, a;
} OfxYUVAColourS;
typedef struct OfxYUVAColourF {
    float y, u, v, a;
} OfxYUVAColourF;

#ifdef __cplusplus
}
#endif

#endif
