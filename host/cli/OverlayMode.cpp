// Runs an effect's overlay as a viewer would: events in order, then one draw, then a picture of it.
#include "host/cli/OverlayMode.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "host/Bundle.h"
#include "host/cli/Describe.h"
#include "host/Effect.h"
#include "host/Overlay.h"
#include "host/cli/OverlayPng.h"
#include "host/ParamStore.h"

namespace ofxhost {

namespace {

using json = nlohmann::ordered_json;

// usage: the whole message when the text is no finite number.
double parseNumber(const std::string& text, const std::string& usage) {
    std::size_t used = 0;
    double value = 0.0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        // Both std::invalid_argument and std::out_of_range end here (for example "1e999"), and a
        // zero count makes the check below throw the usage message.
        used = 0;
    }
    // Only a full parse passes: "1.5x" consumes 3 of its 4 characters and is rejected. Leading
    // blanks are skipped by std::stod and counted in `used`, so " 2" passes, but trailing blanks
    // do not. "inf" and "nan" parse but fail the finiteness test.
    if (used == 0 || used != text.size() || !std::isfinite(value)) throw std::invalid_argument(usage);
    return value;
}

// Records the edit blocks the plug-in opens and the parameters it changes, while alive.
class EditRecorder {
public:
    // Wraps both callbacks and chains to the handlers that were there before, so earlier listeners
    // still see every block and change. Only outermost blocks get an entry: a begin reported while
    // editDepth() is 1 opens one, and deeper nested begins add nothing, so their changes land in
    // the outer block.
    explicit EditRecorder(ParamSet& params) : params_(params) {
        previousChange_ = params.onPluginChange;
        previousBlock_ = params.onEditBlock;
        params.onEditBlock = [this](const std::string& label, bool begin) {
            if (begin && params_.editDepth() == 1)
                blocks_.push_back({{"label", label}, {"changes", json::array()}, {"closed", false}});
            // The end that brings the depth back to 0 marks the newest block closed. A block the
            // plug-in never ends keeps "closed": false.
            if (!begin && params_.editDepth() == 0 && !blocks_.empty()) blocks_.back()["closed"] = true;
            if (previousBlock_) previousBlock_(label, begin);
        };
        params.onPluginChange = [this](Param& param) {
            // A change made while any block is open is filed under the newest outermost block.
            // Every other change goes to the list of changes outside edit blocks.
            if (params_.editDepth() > 0 && !blocks_.empty())
                blocks_.back()["changes"].push_back(param.name());
            else
                outside_.push_back(param.name());
            if (previousChange_) previousChange_(param);
        };
    }
    // Puts the earlier handlers back. The lambdas capture `this`, so without this the parameter
    // set would call into a destroyed recorder; for the same reason copying is deleted.
    ~EditRecorder() {
        params_.onPluginChange = previousChange_;
        params_.onEditBlock = previousBlock_;
    }
    EditRecorder(const EditRecorder&) = delete;
    EditRecorder& operator=(const EditRecorder&) = delete;

    const json& blocks() const { return blocks_; }
    const json& outside() const { return outside_; }

private:
    ParamSet& params_;
    std::function<void(Param&)> previousChange_;
    std::function<void(const std::string&, bool)> previousBlock_;
    json blocks_ = json::array();
    json outside_ = json::array();
};

// Calls the overlay entry point straight from the descriptor with the key arguments. It returns
// true when the plug-in answered OK (took the key) and false for the default reply, and throws for
// any other status. A C++ exception escaping the plug-in counts as an unknown error.
bool sendKey(PluginSession& session, Effect& effect, Interact& interact, const OverlayEvent& event, double time,
             double renderScale) {
    auto* entry = reinterpret_cast<OfxPluginEntryPoint*>(
        session.descriptor().props().ptr(kOfxImageEffectPluginPropOverlayInteractV1));
    if (!entry) throw HostError("the plug-in set no overlay interact");
    PropertySet args(false);
    args.definePointer(kOfxPropEffectInstance, effect.handle());
    args.defineDouble(kOfxPropTime, time);
    args.defineDouble(kOfxImageEffectPropRenderScale, std::vector<double>{renderScale, renderScale});
    args.defineInt(kOfxPropKeySym, event.keySymbol);
    args.defineString(kOfxPropKeyString, event.keyString);
    OfxStatus status = kOfxStatErrUnknown;
    try {
        status = entry(event.action, &interact, reinterpret_cast<OfxPropertySetHandle>(&args), nullptr);
    } catch (...) {
        status = kOfxStatErrUnknown;
    }
    if (status != kOfxStatOK && status != kOfxStatReplyDefault)
        throw HostError(std::string(event.action) + " failed: " + statusName(status));
    // Runs after each key so that parameter changes the plug-in made while handling it are
    // delivered before the next event.
    session.dispatchPluginChanges();
    return status == kOfxStatOK;
}

// The rendered frame read back, in OFX orientation.
FloatImage renderedFrame(HostedEffect& effect) {
    char path[] = "/tmp/ofxhost_overlay_XXXXXX.exr";
    // The suffix length 4 keeps ".exr" after the six X's that mkstemps replaces. The descriptor is
    // closed at once because the output is written again by path.
    const int fd = ::mkstemps(path, 4);
    if (fd < 0) throw HostError("cannot make a temporary file for the overlay picture");
    ::close(fd);
    // The temporary file is removed on success and on every failure. Image-file errors are turned
    // into HostError, and other exceptions pass through unchanged.
    try {
        effect.render();
        effect.writeOutput(path);
        FloatImage frame = readImageFile(path);
        std::remove(path);
        return frame;
    } catch (const ImageFileError& e) {
        std::remove(path);
        throw HostError(e.what());
    } catch (...) {
        std::remove(path);
        throw;
    }
}

json drawCallJson(const DrawCall& call) {
    static const char* const kPrimitives[] = {"lines", "lineStrip", "lineLoop", "rectangle", "polygon", "ellipse"};
    json j = {{"op", call.op}};
    if (call.op == "draw") {
        // The array order follows the primitive codes 0 to 5; any other code is reported as
        // "unknown".
        j["primitive"] = call.primitive >= 0 && call.primitive < 6 ? kPrimitives[call.primitive] : "unknown";
        json points = json::array();
        // Values are paired into points and an odd trailing value is dropped: {1,2,3,4,5} gives
        // [[1,2],[3,4]].
        for (std::size_t i = 0; i + 1 < call.values.size(); i += 2)
            points.push_back({call.values[i], call.values[i + 1]});
        j["points"] = points;
    } else if (call.op == "drawText") {
        j["text"] = call.text;
        j["position"] = call.values;
        // For text calls the primitive field carries the alignment.
        j["alignment"] = call.primitive;
    } else {
        j["values"] = call.values;
    }
    return j;
}

}  // namespace

OverlayEvent parsePenEvent(const std::string& text) {
    const auto colon = text.find(':');
    // The comma is searched from the colon on, so "move:10,-2.5" splits into "10" and "-2.5".
    // Extra commas stay in the second half, so "move:1,2,3" fails because "2,3" is not a number.
    const auto comma = text.find(',', colon == std::string::npos ? 0 : colon);
    const std::string kind = text.substr(0, colon);
    OverlayEvent event;
    event.kind = OverlayEvent::Kind::Pen;
    event.action = kind == "down"   ? kOfxInteractActionPenDown
                   : kind == "move" ? kOfxInteractActionPenMotion
                   : kind == "up"   ? kOfxInteractActionPenUp
                                    : nullptr;
    const std::string usage = "--pen expects down|move|up:X,Y, got '" + text + "'";
    // Without a colon, `kind` is the whole text and matches no action unless the text is exactly
    // down, move or up, which is still rejected here.
    if (!event.action || colon == std::string::npos || comma == std::string::npos) throw std::invalid_argument(usage);
    event.position = {parseNumber(text.substr(colon + 1, comma - colon - 1), usage),
                      parseNumber(text.substr(comma + 1), usage)};
    return event;
}

OverlayEvent parseKeyEvent(const std::string& text) {
    const auto colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    std::string key = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    OverlayEvent event;
    event.kind = OverlayEvent::Kind::Key;
    event.action = kind == "down"     ? kOfxInteractActionKeyDown
                   : kind == "up"     ? kOfxInteractActionKeyUp
                   : kind == "repeat" ? kOfxInteractActionKeyRepeat
                                      : nullptr;
    const std::string usage =
        "--key expects down|up|repeat:KEY[@TIME] (a character or a key symbol number), got '" + text + "'";
    if (!event.action || key.empty()) throw std::invalid_argument(usage);
    // "@" as the first character is the key itself.
    if (const auto at = key.find('@', 1); at != std::string::npos) {
        event.time = parseNumber(key.substr(at + 1), usage);
        event.hasTime = true;
        key = key.substr(0, at);
    }
    // A multi-byte character such as UTF-8 "é" has size 2, falls through to the number parse, and
    // is rejected.
    if (key.size() == 1) {
        // Printable Latin-1 keys have their character code as key symbol.
        event.keySymbol = static_cast<unsigned char>(key[0]);
        event.keyString = key;
        return event;
    }
    std::size_t used = 0;
    long value = 0;
    try {
        // Base 0 accepts decimal, hex and octal: "0x41" gives 65, and "010" gives 8, not 10. A
        // multi-character key keeps an empty keyString.
        value = std::stol(key, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    // Negative numbers and symbols above 0xffffff are rejected, as is any trailing text.
    if (used != key.size() || value < 0 || value > 0xffffff) throw std::invalid_argument(usage);
    event.keySymbol = static_cast<int>(value);
    return event;
}

json runOverlayMode(Host& host, const OverlayModeRequest& request) {
    // Written as a negated conjunction so that NaN, which fails every comparison, is rejected too.
    if (!(request.pixelScale.x > 0.0 && request.pixelScale.y > 0.0 && request.pixelScale.x <= 1000.0 &&
          request.pixelScale.y <= 1000.0))
        throw HostError("pixel scale must be above 0 and at most 1000");
    // The PNG path is checked before the plug-in is loaded, so a bad path fails before any event
    // is sent.
    if (!request.png.empty()) {
        try {
            checkImageFileWritable(request.png);
        } catch (const ImageFileError& e) {
            throw HostError(e.what());
        }
    }
    HostedEffect effect(host, request.render);
    OverlayView view;
    view.time = request.render.time;
    view.renderScale = {request.render.renderScale, request.render.renderScale};
    view.pixelScale = request.pixelScale;
    OverlaySession overlay(effect.session(), effect.instance(), view);

    // A viewer shows the rendered frame and the overlay over it before anyone can click on it.
    if (!request.render.inputs.empty()) effect.render();
    // The calls from this first draw are discarded; only the draw after the events is reported and
    // painted.
    overlay.draw();
    json penTaken = json::array();
    json keyTaken = json::array();
    json blocks;
    json outside;
    {
        EditRecorder recorder(effect.instance().params());
        for (const OverlayEvent& event : request.events) {
            if (event.kind == OverlayEvent::Kind::Pen)
                penTaken.push_back(overlay.pen(event.action, event.position));
            else
                keyTaken.push_back(sendKey(effect.session(), effect.instance(), overlay.interact(), event,
                                           event.hasTime ? event.time : request.render.time,
                                           request.render.renderScale));
        }
        blocks = recorder.blocks();
        outside = recorder.outside();
    }
    const std::vector<DrawCall> drawn = overlay.draw();
    json calls = json::array();
    for (const DrawCall& call : drawn) calls.push_back(drawCallJson(call));
    json values = json::object();
    for (const auto& param : effect.instance().params().params())
        if (hasValue(param->kind())) values[param->name()] = paramValueJson(*param, request.render.time);

    json out;
    // An identifier missing from the plug-in is reported as an empty string.
    out["identifier"] = effect.session().plugin()->pluginIdentifier ? effect.session().plugin()->pluginIdentifier : "";
    out["penTaken"] = penTaken;
    out["keyTaken"] = keyTaken;
    out["editBlocks"] = blocks;
    out["changesOutsideEditBlocks"] = outside;
    // A non-zero count means the plug-in left edit blocks open after the last event.
    out["openEditBlocks"] = effect.instance().params().editDepth();
    out["calls"] = calls;
    out["values"] = values;
    out["keyframes"] = keyframesJson(effect.instance().params());

    if (!request.png.empty()) {
        const json report = effect.report();
        FloatImage picture;
        if (!request.render.inputs.empty()) {
            // This renders the frame again and reads it back.
            picture = renderedFrame(effect);
        } else {
            // With no inputs, the picture is a uniform grey of 0.18 with full alpha, sized from
            // the effect's report.
            picture.width = report["width"].get<int>();
            picture.height = report["height"].get<int>();
            picture.rgba.assign(static_cast<std::size_t>(picture.width) * picture.height * 4, 0.18f);
            for (std::size_t i = 3; i < picture.rgba.size(); i += 4) picture.rgba[i] = 1.0f;
        }
        // The frame is viewed before the drawing goes on, so the overlay keeps its exact colours.
        if (request.render.pngView == PngView::Rolloff) applyRolloff(picture);
        // The render scale serves as the canonical-to-pixel factor, and only the x pixel scale
        // sizes lines and text.
        paintDrawCalls(picture, drawn, request.render.renderScale, request.pixelScale.x);
        try {
            writeImageFile(request.png, picture);
        } catch (const ImageFileError& e) {
            throw HostError(e.what());
        }
        out["png"] = request.png;
    }
    return out;
}

}  // namespace ofxhost
