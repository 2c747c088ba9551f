// The generic overlay interact, the legacy single-point interact, and the factory's choice between them.
#include "overlays/GenericOverlayInteract.h"

#include <cmath>

#include "effect/GenericEffect.h"
#include "log/Logger.h"
#include "overlays/OfxOverlayHost.h"
#include "overlays/OverlayDefinitionRegistry.h"
#include "overlays/OverlayManager.h"

namespace OFX {

namespace {

// Copies only time, pen position and pixel scale into the overlay manager's argument form.
OverlayPenArgs penArgsOf(const PenArgs& args) {
    OverlayPenArgs a;
    a.time = args.time;
    a.penPosition = {args.penPosition.x, args.penPosition.y};
    a.pixelScale = {args.pixelScale.x, args.pixelScale.y};
    return a;
}

// Copies only time and key symbol.
OverlayKeyArgs keyArgsOf(const KeyArgs& args) {
    OverlayKeyArgs a;
    a.time = args.time;
    a.keySymbol = args.keySymbol;
    return a;
}

}  // namespace

// ---------------------------------------------------------------- generic interact

GenericOverlayInteract::GenericOverlayInteract(OfxInteractHandle handle, ImageEffect* effect)
    : OverlayInteract(handle, effect) {
    Logger::getInstance().logMessage(LOG_INFO, "GenericOverlayInteract constructor");
}

GenericOverlayInteract::~GenericOverlayInteract() {
    // A viewer closed mid-drag must not leave the host inside an edit block.
    if (manager_) {
        manager_->abandonDrag();
    }
    Logger::getInstance().logMessage(LOG_INFO, "GenericOverlayInteract destructor");
}

bool GenericOverlayInteract::draw(const DrawArgs& args) {
    // The manager is built lazily on the first draw. It uses the registry's active effect name,
    // which is whatever chooseOverlayInteract last set. If no definitions are found, manager_
    // stays null and the lookup repeats on the next draw.
    if (!manager_ && _effect) {
        OverlayDefinitionRegistry& registry = OverlayDefinitionRegistry::getInstance();
        const std::string effectName = registry.getActiveEffect();
        if (auto definitions = registry.getOverlays(effectName)) {
            const XMLEffectDefinition::OverlayCoordSystem coords = registry.getCoordSystem(effectName);
            paramHost_ = std::make_unique<OfxOverlayParamHost>(_effect);
            // paramHost_ is created first because the manager keeps a reference to it. manager_ is
            // declared last, so it is destroyed before the hosts it refers to.
            manager_ = std::make_unique<OverlayManager>(*paramHost_, *definitions, coords);
            manager_->setOfxEffect(_effect);
            // An audio monitor host is attached only when the effect is a GenericEffect with
            // audio-reactive input.
            if (auto* generic = dynamic_cast<GenericEffect*>(_effect); generic && generic->hasAudioReactive()) {
                monitorHost_ = std::make_unique<OfxAudioMonitorHost>(generic);
                manager_->setAudioMonitorHost(monitorHost_.get());
            }
            Logger::getInstance().logMessage(LOG_INFO,
                                             "Created OverlayManager with %zu overlay definitions (coordSystem=%d)",
                                             definitions->size(), static_cast<int>(coords));
        } else {
            Logger::getInstance().logMessage(LOG_INFO, "No overlay definitions found for effect '%s'",
                                             effectName.c_str());
        }
    }
    const OfxDrawSuiteV1* suite = drawSuite();
    // Returns false without drawing when there is no manager yet, no draw suite, or no draw
    // context.
    if (!manager_ || !suite || !args.drawContext) {
        return false;
    }
    OfxDrawSurface surface(args.drawContext, suite);
    OverlayDrawArgs drawArgs;
    drawArgs.time = args.time;
    drawArgs.pixelScale = {args.pixelScale.x, args.pixelScale.y};
    return manager_->draw(surface, drawArgs);
}

// Every pen and key handler returns false until a draw has built the manager.
bool GenericOverlayInteract::penMotion(const PenArgs& args) { return manager_ && manager_->penMotion(penArgsOf(args)); }

bool GenericOverlayInteract::penDown(const PenArgs& args) { return manager_ && manager_->penDown(penArgsOf(args)); }

bool GenericOverlayInteract::penUp(const PenArgs& args) { return manager_ && manager_->penUp(penArgsOf(args)); }

bool GenericOverlayInteract::keyDown(const KeyArgs& args) { return manager_ && manager_->keyDown(keyArgsOf(args)); }

bool GenericOverlayInteract::keyUp(const KeyArgs& args) { return manager_ && manager_->keyUp(keyArgsOf(args)); }

bool GenericOverlayInteract::keyRepeat(const KeyArgs& args) { return manager_ && manager_->keyRepeat(keyArgsOf(args)); }

// ---------------------------------------------------------------- legacy point interact

PointOverlayInteract::PointOverlayInteract(OfxInteractHandle handle, ImageEffect* effect)
    : OverlayInteract(handle, effect) {}

Double2DParam* PointOverlayInteract::centerParam() {
    // The fetch is attempted only once. A failure is cached as null and never retried.
    if (!centerFetched_ && _effect) {
        centerFetched_ = true;
        try {
            center_ = _effect->fetchDouble2DParam("center");
        } catch (...) {
            center_ = nullptr;
        }
    }
    return center_;
}

void PointOverlayInteract::updateImageSize(double time) {
    if (!_effect) {
        return;
    }
    try {
        if (!_effect->clipExists("Source")) {
            return;
        }
        Clip* clip = _effect->fetchClip("Source");
        if (!clip || !clip->isConnected()) {
            return;
        }
        const OfxRectD rod = clip->getRegionOfDefinition(time);
        const double w = rod.x2 - rod.x1;
        const double h = rod.y2 - rod.y1;
        // An empty or inverted region of definition falls back to 1920 by 1080. An exception
        // leaves the previous size unchanged.
        imageWidth_ = w > 0.0 ? w : 1920.0;
        imageHeight_ = h > 0.0 ? h : 1080.0;
    } catch (...) {
        // Keep the previous size.
    }
}

OfxPointD PointOverlayInteract::centerPixels(double time) {
    // The centre is stored normalised to the image size, with 0.5, 0.5 as the middle. For example,
    // 0.25, 0.5 on a 1920 by 1080 image maps to 480, 540.
    OfxPointD value{0.5, 0.5};
    if (Double2DParam* p = centerParam()) {
        try {
            p->getValueAtTime(time, value.x, value.y);
        } catch (...) {
            value = {0.5, 0.5};
        }
    }
    return {value.x * imageWidth_, value.y * imageHeight_};
}

bool PointOverlayInteract::draw(const DrawArgs& args) {
    const OfxDrawSuiteV1* suite = drawSuite();
    if (!suite || !args.drawContext) {
        return false;
    }
    updateImageSize(args.time);
    const OfxPointD p = centerPixels(args.time);
    const OfxPointD ps = args.pixelScale;
    OfxDrawContextHandle ctx = args.drawContext;
    // Green while dragging, white otherwise.
    const OfxRGBAColourF colour = dragging_ ? OfxRGBAColourF{0.0f, 1.0f, 0.0f, 1.0f} : OfxRGBAColourF{1, 1, 1, 1};
    suite->setColour(ctx, &colour);
    suite->setLineWidth(ctx, 2.0f);
    suite->setLineStipple(ctx, kOfxDrawLineStipplePatternSolid);
    // Sizes are multiplied by pixelScale, so the cross keeps the same on-screen size at any zoom.
    const double s = 15.0;
    const OfxPointD lines[4] = {
        {p.x - s * ps.x, p.y}, {p.x + s * ps.x, p.y}, {p.x, p.y - s * ps.y}, {p.x, p.y + s * ps.y}};
    suite->draw(ctx, kOfxDrawPrimitiveLines, lines, 4);
    // The ellipse is given by two opposite corners of its bounding box, each 0.7 times s (10.5)
    // from the centre on each axis.
    const OfxPointD circle[2] = {{p.x - 0.7 * s * ps.x, p.y - 0.7 * s * ps.y},
                                 {p.x + 0.7 * s * ps.x, p.y + 0.7 * s * ps.y}};
    suite->draw(ctx, kOfxDrawPrimitiveEllipse, circle, 2);
    const OfxPointD labelAt{p.x, p.y - 1.5 * s * ps.y};
    suite->drawText(ctx, "center", &labelAt, 7);
    return true;
}

bool PointOverlayInteract::penDown(const PenArgs& args) {
    if (!centerParam()) {
        return false;
    }
    updateImageSize(args.time);
    const OfxPointD p = centerPixels(args.time);
    // The hit box is a square of plus or minus 15 around the centre, not scaled by pixelScale.
    // With the centre at 480, 540, a pen at 490, 552 starts a drag; a pen at 500, 540 does not.
    if (std::fabs(args.penPosition.x - p.x) > 15.0 || std::fabs(args.penPosition.y - p.y) > 15.0) {
        return false;
    }
    dragging_ = true;
    return true;
}

bool PointOverlayInteract::penMotion(const PenArgs& args) {
    if (!dragging_) {
        return false;
    }
    updateImageSize(args.time);
    if (Double2DParam* p = centerParam()) {
        // Converts back to normalised values: a pen at 960, 540 on a 1920 by 1080 image sets 0.5,
        // 0.5.
        p->setValue(args.penPosition.x / imageWidth_, args.penPosition.y / imageHeight_);
    }
    requestRedraw();
    return true;
}

bool PointOverlayInteract::penUp(const PenArgs&) {
    if (!dragging_) {
        return false;
    }
    dragging_ = false;
    requestRedraw();
    return true;
}

void PointOverlayInteract::gainFocus(const FocusArgs&) { requestRedraw(); }

void PointOverlayInteract::loseFocus(const FocusArgs&) {
    // Losing focus ends a drag without a pen up, so a later pen motion no longer moves the centre.
    if (dragging_) {
        dragging_ = false;
        requestRedraw();
    }
}

// ---------------------------------------------------------------- the factory's choice

OverlayInteractChoice chooseOverlayInteract(ImageEffectDescriptor& desc, const XMLEffectDefinition& definition,
                                            bool supportsOverlays) {
    Logger& log = Logger::getInstance();
    const std::string& name = definition.getName();
    // Returns before touching the registry, so nothing is registered on hosts without overlays.
    if (!supportsOverlays) {
        return OverlayInteractChoice::None;
    }
    OverlayDefinitionRegistry& registry = OverlayDefinitionRegistry::getInstance();
    // The first match wins: XML overlays, then a vec2 parameter named center, then audio-reactive
    // input.
    if (definition.hasOverlays()) {
        registry.registerOverlays(name, definition.getOverlays(), definition.getOverlayCoordSystem());
        // Marks this effect as the one GenericOverlayInteract::draw looks up, replacing any
        // earlier active effect.
        registry.setActiveEffect(name);
        desc.setOverlayInteractDescriptor(new GenericOverlayDescriptor);
        log.logMessage(LOG_INFO, "XML overlay interact registered for effect '%s' with %zu overlays", name.c_str(),
                       definition.getOverlays().size());
        return OverlayInteractChoice::Generic;
    }
    // Requires both a parameter named center and the type vec2; any other type falls through.
    if (definition.hasParameter("center") && definition.getParameter("center").type == "vec2") {
        desc.setOverlayInteractDescriptor(new PointOverlayDescriptor);
        log.logMessage(LOG_INFO, "Legacy overlay interact registered for effect '%s'", name.c_str());
        return OverlayInteractChoice::Point;
    }
    if (definition.hasAudioReactive()) {
        // Registers an empty overlay list, so the generic interact's draw has an entry to look up
        // for this effect.
        registry.registerOverlays(name, {}, definition.getOverlayCoordSystem());
        registry.setActiveEffect(name);
        desc.setOverlayInteractDescriptor(new GenericOverlayDescriptor);
        log.logMessage(LOG_INFO, "Audio visualizer overlay interact registered for effect '%s'", name.c_str());
        return OverlayInteractChoice::AudioOnly;
    }
    return OverlayInteractChoice::None;
}

}  // namespace OFX
