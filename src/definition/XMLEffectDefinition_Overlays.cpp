// The <overlays> section: on-screen control records, their colours and the coordinate system they use.
#include "definition/XMLEffectDefinition.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

#include "log/Logger.h"

namespace {

Logger& logger() { return Logger::getInstance(); }

// Nested overlays make no control; the cap only keeps hostile nesting from exhausting the stack.
constexpr int kMaxOverlayNesting = 8;

// Pairs an element name with its overlay type. parseOverlayDef walks kOverlayKinds in order and
// stops at the first exact, case-sensitive match.
struct OverlayKind {
    const char* element;
    XMLEffectDefinition::OverlayType type;
};

const OverlayKind kOverlayKinds[] = {
    {"point", XMLEffectDefinition::OVERLAY_POINT},     {"radius", XMLEffectDefinition::OVERLAY_RADIUS},
    {"scale2d", XMLEffectDefinition::OVERLAY_SCALE2D}, {"vslider", XMLEffectDefinition::OVERLAY_VSLIDER},
    {"vector", XMLEffectDefinition::OVERLAY_VECTOR},   {"ellipse", XMLEffectDefinition::OVERLAY_ELLIPSE},
    {"line", XMLEffectDefinition::OVERLAY_LINE},       {"qualifier", XMLEffectDefinition::OVERLAY_QUALIFIER},
};

// The table is built once on first call, as a function-local static, and shared afterwards. Every
// key is lowercase, which is why parseOverlayColor lowercases the text before lookup. "gray" and
// "grey" give the same colour.
const std::map<std::string, XMLEffectDefinition::OverlayColorDef>& namedColors() {
    static const std::map<std::string, XMLEffectDefinition::OverlayColorDef> table = {
        {"red", {1.0f, 0.0f, 0.0f, true}},     {"green", {0.0f, 1.0f, 0.0f, true}},
        {"blue", {0.0f, 0.0f, 1.0f, true}},    {"cyan", {0.0f, 1.0f, 1.0f, true}},
        {"magenta", {1.0f, 0.0f, 1.0f, true}}, {"yellow", {1.0f, 1.0f, 0.0f, true}},
        {"white", {1.0f, 1.0f, 1.0f, true}},   {"black", {0.0f, 0.0f, 0.0f, true}},
        {"gray", {0.5f, 0.5f, 0.5f, true}},    {"grey", {0.5f, 0.5f, 0.5f, true}},
        {"orange", {1.0f, 0.5f, 0.0f, true}},  {"purple", {0.5f, 0.0f, 0.5f, true}},
        {"pink", {1.0f, 0.5f, 0.5f, true}},
    };
    return table;
}

// An absent attribute returns fallback quietly. Text that parses to NaN or infinity is logged and
// also replaced by fallback, so a bad number never aborts overlay parsing.
float readOverlayFloat(const pugi::xml_node& node, const char* attribute, float fallback) {
    const pugi::xml_attribute attr = node.attribute(attribute);
    if (!attr) {
        return fallback;
    }
    const float value = attr.as_float(fallback);
    if (!std::isfinite(value)) {
        logger().logMessage(LOG_INFO, "Overlay %s=\"%s\" is not a finite number, using %g", attribute, attr.as_string(),
                            static_cast<double>(fallback));
        return fallback;
    }
    return value;
}

}  // namespace

// Tries three forms in order: '#' hex, then comma-separated floats, then a case-insensitive name.
// Empty text returns the default-constructed colour without touching isSet. Any other text sets
// isSet, even when it then fails to parse.
XMLEffectDefinition::OverlayColorDef XMLEffectDefinition::parseOverlayColor(const std::string& text) {
    OverlayColorDef color;
    if (text.empty()) {
        return color;
    }
    color.isSet = true;

    if (text[0] == '#') {
        unsigned int r = 255, g = 255, b = 255;
        // "#ff8000" reads 255, 128, 0 and becomes 1.0, about 0.502 and 0.0. A length other than 7
        // or 4 after the '#' keeps all three at 255.
        if (text.size() == 7) {
            std::sscanf(text.c_str(), "#%02x%02x%02x", &r, &g, &b);
        } else if (text.size() == 4) {
            unsigned int r1 = 0, g1 = 0, b1 = 0;
            if (std::sscanf(text.c_str(), "#%1x%1x%1x", &r1, &g1, &b1) == 3) {
                // Multiplying by 17 widens one hex digit to two: "#f80" gives 15*17=255, 8*17=136
                // and 0.
                r = r1 * 17;
                g = g1 * 17;
                b = b1 * 17;
            }
        }
        color.r = static_cast<float>(r) / 255.0f;
        color.g = static_cast<float>(g) / 255.0f;
        color.b = static_cast<float>(b) / 255.0f;
        return color;
    }

    // Values are used as written, with no clamping to 0..1. Entries sscanf cannot read keep 1.0,
    // so "0.2,0.4" gives 0.2, 0.4, 1.0.
    if (text.find(',') != std::string::npos) {
        float r = 1.0f, g = 1.0f, b = 1.0f;
        std::sscanf(text.c_str(), "%f,%f,%f", &r, &g, &b);
        color.r = r;
        color.g = g;
        color.b = b;
        return color;
    }

    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto& table = namedColors();
    const auto it = table.find(lower);
    // The returned colour is the one built above: isSet is true and the components keep their
    // constructed defaults.
    if (it == table.end()) {
        logger().logMessage(LOG_INFO, "Unknown overlay color '%s', using white", text.c_str());
        return color;
    }
    return it->second;
}

void XMLEffectDefinition::parseOverlays(const pugi::xml_node& node) {
    logger().logMessage(LOG_INFO, "Parsing <overlays> section");
    // A missing coordinates attribute reads as "uv", and any value other than the two centered
    // names also selects COORDS_UV.
    const std::string coordinates = node.attribute("coordinates").as_string("uv");
    if (coordinates == "centered") {
        overlayCoordSystem_ = COORDS_CENTERED;
        logger().logMessage(LOG_INFO, "Overlay coordinate system: centered (-0.5 to 0.5)");
    } else if (coordinates == "centered_aspect") {
        overlayCoordSystem_ = COORDS_CENTERED_ASPECT;
        logger().logMessage(LOG_INFO, "Overlay coordinate system: centered_aspect (aspect-corrected)");
    } else {
        overlayCoordSystem_ = COORDS_UV;
        logger().logMessage(LOG_INFO, "Overlay coordinate system: uv (0-1 range)");
    }

    // Overlays are appended to overlays_ without clearing it first, so the count logged below is
    // the total stored, not this section's alone.
    for (const pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element || *child.name() == '\0') {
            continue;
        }
        OverlayDef def;
        parseOverlayDef(child, def, 0);
        // parseOverlayDef returns early for an unknown element and leaves param and center empty,
        // so this test drops it. A known overlay that has neither attribute is dropped too.
        if (!def.param.empty() || !def.center.empty()) {
            overlays_.push_back(std::move(def));
        }
    }
    logger().logMessage(LOG_INFO, "Parsed %zu overlays", overlays_.size());
}

// Sets the type from the element name, then reads each attribute with its default: style
// "crosshair", fixed_x 0.5, fixed_magnitude 0.1. After that it recurses into nested control
// children.
void XMLEffectDefinition::parseOverlayDef(const pugi::xml_node& node, OverlayDef& def, int depth) {
    const std::string element = node.name();
    bool known = false;
    for (const OverlayKind& kind : kOverlayKinds) {
        if (element == kind.element) {
            def.type = kind.type;
            known = true;
            break;
        }
    }
    if (!known) {
        logger().logMessage(LOG_INFO, "Unknown overlay type '%s', skipping", element.c_str());
        return;
    }

    def.param = node.attribute("param").as_string();
    def.style = node.attribute("style").as_string("crosshair");
    def.center = node.attribute("center").as_string();
    def.fixedX = readOverlayFloat(node, "fixed_x", 0.5f);
    def.visibleWhen = node.attribute("visible_when").as_string();
    // With no color attribute, as_string yields an empty string, so the colour stays unset.
    def.color = parseOverlayColor(node.attribute("color").as_string());
    def.label = node.attribute("label").as_string();
    def.direction = node.attribute("direction").as_string();
    def.magnitude = node.attribute("magnitude").as_string();
    def.fixedMagnitude = readOverlayFloat(node, "fixed_magnitude", 0.1f);
    def.angle = node.attribute("angle").as_string();

    for (const pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        const std::string name = child.name();
        // Only vector, radius and scale2d children become sub-overlays. Any other child element is
        // skipped without a log message.
        if (name != "vector" && name != "radius" && name != "scale2d") {
            continue;
        }
        // The loop uses break rather than continue because every later sibling would sit at the
        // same too-deep level.
        if (depth + 1 >= kMaxOverlayNesting) {
            logger().logMessage(LOG_INFO, "Overlay nesting deeper than %d levels ignored", kMaxOverlayNesting);
            break;
        }
        OverlayDef sub;
        parseOverlayDef(child, sub, depth + 1);
        def.subOverlays.push_back(std::move(sub));
    }
    logger().logMessage(LOG_INFO, "Parsed overlay: type=%s, param=%s, style=%s", element.c_str(), def.param.c_str(),
                        def.style.c_str());
}
