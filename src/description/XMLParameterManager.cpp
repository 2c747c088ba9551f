// Parameter descriptors per definition type, and their placement into groups, columns and pages.
#include "description/XMLParameterManager.h"

#include "definition/ColumnPacking.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <set>
#include <sstream>

#include "log/Logger.h"

namespace {

Logger& logger() { return Logger::getInstance(); }

// The same text is used for all three label variants, so every host label slot shows it.
void setAllLabels(OFX::ParamDescriptor& param, const std::string& label) { param.setLabels(label, label, label); }

// Comma-separated numbers; a piece that does not convert counts as 0.
std::vector<double> parseNumberList(const std::string& text) {
    // For example "0.5, x,1" gives {0.5, 0, 1}, because strtod skips the leading space and "x"
    // does not convert. "2abc" gives 2. Empty text gives an empty vector, and a trailing comma
    // adds no extra piece.
    std::vector<double> values;
    std::stringstream stream(text);
    std::string piece;
    while (std::getline(stream, piece, ',')) {
        char* end = nullptr;
        const double value = std::strtod(piece.c_str(), &end);
        values.push_back(end == piece.c_str() ? 0.0 : value);
    }
    return values;
}

const ParameterComponentDef* findComponent(const ParameterDef& def, const char* name) {
    // Names must match exactly, and the first match wins; null comes back when nothing matches.
    for (const ParameterComponentDef& component : def.components) {
        if (component.name == name) {
            return &component;
        }
    }
    return nullptr;
}

// Derived vec3 components are named r, g, b; explicit ones x, y, z. Either names axis i.
const ParameterComponentDef* findAxis(const ParameterDef& def, int axis) {
    static const char* const kAxisNames[3] = {"x", "y", "z"};
    static const char* const kColourNames[3] = {"r", "g", "b"};
    // The x/y/z name is tried before r/g/b, so if both exist the x name wins. axis must be 0, 1 or
    // 2 to index the tables.
    const ParameterComponentDef* component = findComponent(def, kAxisNames[axis]);
    return component != nullptr ? component : findComponent(def, kColourNames[axis]);
}

}  // namespace

// ---------------------------------------------------------------- helpers

std::string XMLParameterManager::formatRichTextHint(const std::string& text) {
    // Empty text is returned as is, so an empty hint never becomes a bare "<qt></qt>".
    if (text.empty()) {
        return text;
    }
    // The text is wrapped in Qt rich-text tags, with newlines turned into breaks and &, < and >
    // escaped. For example "a<b\nc" becomes "<qt>a&lt;b<br>c</qt>".
    std::string out = "<qt>";
    for (const char c : text) {
        switch (c) {
        case '\n': out += "<br>"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    out += "</qt>";
    return out;
}

std::string XMLParameterManager::hostHint(const std::string& text) const {
    // richTextHints_ decides, per manager, whether every hint that goes through here is formatted
    // as rich text or passed through unchanged.
    return richTextHints_ ? formatRichTextHint(text) : text;
}

void XMLParameterManager::applyResolutionDependency(OFX::ParamDescriptor& param, const std::string& resDependent,
                                                    const std::string& hint) const {
    // The suffix is appended before hostHint runs, so it is escaped and wrapped along with the
    // hint. Any res_dependent value other than the three below leaves the hint unchanged.
    std::string text = hint;
    if (resDependent == "width") {
        text += " (width-dependent)";
    } else if (resDependent == "height") {
        text += " (height-dependent)";
    } else if (resDependent == "xy") {
        text += " (dimension-dependent)";
    }
    param.setHint(hostHint(text));
}

int XMLParameterManager::flamePadBeforeItem(int position, int width, int tabColumns) {
    // Zero padding is returned when the width is non-positive or wider than a whole tab. Such an
    // item splits across tabs whatever is done.
    if (tabColumns <= 0 || width <= 0 || width > tabColumns) {
        return 0;
    }
    // The double modulo maps negative positions into 0..tabColumns-1 as well.
    const int p = ((position % tabColumns) + tabColumns) % tabColumns;
    // For example, with tabColumns 4, position 6 and width 3: p is 2, and 2+3 exceeds 4, so 2 pad
    // columns push the item to the next tab's start. At p 0 the item already starts a tab, so no
    // padding is added.
    return (p != 0 && p + width > tabColumns) ? tabColumns - p : 0;
}

int XMLParameterManager::digitsForIncrement(double inc) {
    // For example, inc 0.01 gives 2 digits, inc 0.05 gives ceil(1.30), which is 2, and inc 1 or
    // more gives 0 or less, which is clamped to 1. Callers only pass inc > 0, where log10 is
    // finite.
    return std::max(1, static_cast<int>(std::ceil(-std::log10(inc))));
}

OFX::PageParamDescriptor* XMLParameterManager::createPage(const std::string& name, OFX::ImageEffectDescriptor& desc) {
    // The page name is also its label in every slot.
    OFX::PageParamDescriptor* page = desc.definePageParam(name);
    setAllLabels(*page, name);
    return page;
}

OFX::GroupParamDescriptor* XMLParameterManager::defineGroup(const UIGroupDef& group,
                                                            OFX::ImageEffectDescriptor& desc) const {
    // The "_grp_" prefix keeps the group's parameter name apart from plain parameter names, while
    // the label shows the bare group name.
    OFX::GroupParamDescriptor* descriptor = desc.defineGroupParam("_grp_" + group.name);
    setAllLabels(*descriptor, group.name);
    descriptor->setOpen(group.open);
    if (!group.tooltip.empty()) {
        descriptor->setHint(group.tooltip);
    }
    return descriptor;
}

void XMLParameterManager::emitPaddingColumn(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor* page,
                                            int& padNumber) const {
    // padNumber is shared by the caller across all pages, so each pad group is named uniquely
    // ("_pad_0", "_pad_1", ...), and so are its fillers ("_pad_0_0", ...).
    const std::string name = "_pad_" + std::to_string(padNumber++);
    OFX::GroupParamDescriptor* group = desc.defineGroupParam(name);
    setAllLabels(*group, " ");
    group->setOpen(false);
    group->setEnabled(false);
    // With a null page the group is still defined but is placed on no page.
    if (page != nullptr) {
        page->addChild(*group);
    }
    // kColumnSlots disabled, blank-labelled booleans fill the group so it takes up a whole column,
    // like a real group of full height.
    for (int row = 0; row < tovx::kColumnSlots; ++row) {
        OFX::BooleanParamDescriptor* filler = desc.defineBooleanParam(name + "_" + std::to_string(row));
        setAllLabels(*filler, " ");
        filler->setDefault(false);
        filler->setEnabled(false);
        filler->setParent(*group);
    }
}

// ---------------------------------------------------------------- builders

OFX::DoubleParamDescriptor* XMLParameterManager::createDoubleParam(const ParameterDef& def,
                                                                   OFX::ImageEffectDescriptor& desc) {
    OFX::DoubleParamDescriptor* param = desc.defineDoubleParam(def.name);
    setAllLabels(*param, def.label);
    applyResolutionDependency(*param, def.res_dependent, def.hint);
    param->setRange(def.min, def.max);
    param->setDisplayRange(def.displayMin, def.displayMax);
    param->setDefault(def.defaultValue);
    // The increment is set even when it is 0 or negative; only the digit count needs a positive
    // increment.
    param->setIncrement(def.inc);
    if (def.inc > 0.0) {
        param->setDigits(digitsForIncrement(def.inc));
    }
    return param;
}

OFX::IntParamDescriptor* XMLParameterManager::createIntParam(const ParameterDef& def,
                                                             OFX::ImageEffectDescriptor& desc) {
    OFX::IntParamDescriptor* param = desc.defineIntParam(def.name);
    setAllLabels(*param, def.label);
    applyResolutionDependency(*param, def.res_dependent, def.hint);
    // Range, display range and default are truncated toward zero. For example, 2.9 becomes 2 and
    // -1.5 becomes -1. No increment is set for ints.
    param->setRange(static_cast<int>(def.min), static_cast<int>(def.max));
    param->setDisplayRange(static_cast<int>(def.displayMin), static_cast<int>(def.displayMax));
    param->setDefault(static_cast<int>(def.defaultValue));
    return param;
}

OFX::BooleanParamDescriptor* XMLParameterManager::createBooleanParam(const ParameterDef& def,
                                                                     OFX::ImageEffectDescriptor& desc) {
    OFX::BooleanParamDescriptor* param = desc.defineBooleanParam(def.name);
    setAllLabels(*param, def.label);
    param->setHint(hostHint(def.hint));
    param->setDefault(def.defaultBool);
    return param;
}

OFX::ChoiceParamDescriptor* XMLParameterManager::createChoiceParam(const ParameterDef& def,
                                                                   OFX::ImageEffectDescriptor& desc) {
    OFX::ChoiceParamDescriptor* param = desc.defineChoiceParam(def.name);
    setAllLabels(*param, def.label);
    param->setHint(hostHint(def.hint));
    for (const ParameterOptionDef& option : def.options) {
        // Options are appended in definition order with empty option names, so the default index
        // below counts from the first option.
        param->appendOption(option.label, "");
    }
    param->setDefault(static_cast<int>(def.defaultValue));
    return param;
}

OFX::RGBParamDescriptor* XMLParameterManager::createColorParam(const ParameterDef& def,
                                                               OFX::ImageEffectDescriptor& desc) {
    OFX::RGBParamDescriptor* param = desc.defineRGBParam(def.name);
    setAllLabels(*param, def.label);
    param->setHint(hostHint(def.hint));
    // The colour starts black. The first three numbers of defaultString are used only when it
    // holds at least three, so "1,0.5" is ignored. Any r, g or b component then overrides its
    // channel.
    double rgb[3] = {0.0, 0.0, 0.0};
    if (!def.defaultString.empty()) {
        const std::vector<double> numbers = parseNumberList(def.defaultString);
        if (numbers.size() >= 3) {
            std::copy(numbers.begin(), numbers.begin() + 3, rgb);
        }
    }
    static const char* const kChannels[3] = {"r", "g", "b"};
    for (int c = 0; c < 3; ++c) {
        if (const ParameterComponentDef* component = findComponent(def, kChannels[c])) {
            rgb[c] = component->defaultValue;
        }
    }
    param->setDefault(rgb[0], rgb[1], rgb[2]);
    return param;
}

OFX::RGBAParamDescriptor* XMLParameterManager::createColorRGBAParam(const ParameterDef& def,
                                                                    OFX::ImageEffectDescriptor& desc) {
    OFX::RGBAParamDescriptor* param = desc.defineRGBAParam(def.name);
    setAllLabels(*param, def.label);
    param->setHint(hostHint(def.hint));
    // Alpha defaults to 1. Three numbers keep alpha at 1, four set it, and numbers past four are
    // ignored. Fewer than three numbers are ignored entirely, and components r/g/b/a override
    // last.
    double rgba[4] = {0.0, 0.0, 0.0, 1.0};
    if (!def.defaultString.empty()) {
        const std::vector<double> numbers = parseNumberList(def.defaultString);
        if (numbers.size() >= 3) {
            std::copy(numbers.begin(), numbers.begin() + std::min<size_t>(numbers.size(), 4), rgba);
        }
    }
    static const char* const kChannels[4] = {"r", "g", "b", "a"};
    for (int c = 0; c < 4; ++c) {
        if (const ParameterComponentDef* component = findComponent(def, kChannels[c])) {
            rgba[c] = component->defaultValue;
        }
    }
    param->setDefault(rgba[0], rgba[1], rgba[2], rgba[3]);
    return param;
}

OFX::Double2DParamDescriptor* XMLParameterManager::createVec2Param(const ParameterDef& def,
                                                                   OFX::ImageEffectDescriptor& desc) {
    OFX::Double2DParamDescriptor* param = desc.defineDouble2DParam(def.name);
    setAllLabels(*param, def.label);
    applyResolutionDependency(*param, def.res_dependent, def.hint);
    // The value is declared plain, so the host is not asked to treat it as a spatial position.
    param->setDoubleType(OFX::eDoubleTypePlain);
    double value[2] = {0.0, 0.0};
    double lo[2] = {0.0, 0.0};
    // An axis with no x or y component keeps default 0 and range 0..1. The range and the display
    // range are always set identical.
    double hi[2] = {1.0, 1.0};
    static const char* const kAxes[2] = {"x", "y"};
    for (int axis = 0; axis < 2; ++axis) {
        if (const ParameterComponentDef* component = findComponent(def, kAxes[axis])) {
            value[axis] = component->defaultValue;
            lo[axis] = component->min;
            hi[axis] = component->max;
        }
    }
    param->setDefault(value[0], value[1]);
    param->setRange(lo[0], lo[1], hi[0], hi[1]);
    param->setDisplayRange(lo[0], lo[1], hi[0], hi[1]);
    if (!def.components.empty()) {
        // The increment and digits come from the first component in the list, whichever axis that
        // is, and apply to both axes.
        const double inc = def.components.front().inc;
        param->setIncrement(inc);
        if (inc > 0.0) {
            param->setDigits(digitsForIncrement(inc));
        }
    }
    return param;
}

OFX::Double3DParamDescriptor* XMLParameterManager::createVec3Param(const ParameterDef& def,
                                                                   OFX::ImageEffectDescriptor& desc) {
    OFX::Double3DParamDescriptor* param = desc.defineDouble3DParam(def.name);
    setAllLabels(*param, def.label);
    applyResolutionDependency(*param, def.res_dependent, def.hint);
    param->setDoubleType(OFX::eDoubleTypePlain);
    double value[3] = {0.0, 0.0, 0.0};
    double lo[3] = {0.0, 0.0, 0.0};
    double hi[3] = {1.0, 1.0, 1.0};
    for (int axis = 0; axis < 3; ++axis) {
        // Each axis is taken from an x/y/z or r/g/b component through findAxis, and missing axes
        // keep 0 within 0..1. Unlike vec2, no increment or digits are set.
        if (const ParameterComponentDef* component = findAxis(def, axis)) {
            value[axis] = component->defaultValue;
            lo[axis] = component->min;
            hi[axis] = component->max;
        }
    }
    param->setDefault(value[0], value[1], value[2]);
    param->setRange(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    param->setDisplayRange(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    return param;
}

OFX::StringParamDescriptor* XMLParameterManager::createStringParam(const ParameterDef& def,
                                                                   OFX::ImageEffectDescriptor& desc) {
    OFX::StringParamDescriptor* param = desc.defineStringParam(def.name);
    setAllLabels(*param, def.label);
    param->setHint(hostHint(def.hint));
    param->setDefault(def.defaultString);
    return param;
}

OFX::StringParamDescriptor* XMLParameterManager::createFilePathParam(const ParameterDef& def,
                                                                     OFX::ImageEffectDescriptor& desc) {
    OFX::StringParamDescriptor* param = desc.defineStringParam(def.name);
    setAllLabels(*param, def.label);
    param->setHint(hostHint(def.hint));
    param->setDefault(def.defaultString);
    param->setStringType(OFX::eStringTypeFilePath);
    // When mustexist is set, the host is asked for a path to an existing file.
    param->setFilePathExists(def.mustexist);
    return param;
}

OFX::PushButtonParamDescriptor* XMLParameterManager::createPushButtonParam(const ParameterDef& def,
                                                                           OFX::ImageEffectDescriptor& desc) {
    OFX::PushButtonParamDescriptor* param = desc.definePushButtonParam(def.name);
    setAllLabels(*param, def.label);
    param->setHint(hostHint(def.hint));
    return param;
}

OFX::ParametricParamDescriptor* XMLParameterManager::createCurveParam(const ParameterDef& def,
                                                                      OFX::ImageEffectDescriptor& desc) {
    OFX::ParametricParamDescriptor* param = desc.defineParametricParam(def.name);
    setAllLabels(*param, def.label);
    param->setHint(hostHint(def.hint));
    // There is one curve on a 0..1 range, and its control points are added to curve 0 at time 0
    // without keyframes. An unknown or empty default_shape gives the identity line from (0,0) to
    // (1,1).
    param->setDimension(1);
    param->setRange(0.0, 1.0);
    std::vector<std::pair<double, double>> points;
    if (def.default_shape == "ease_in") {
        points = {{0.0, 0.0}, {0.5, 0.25}, {1.0, 1.0}};
    } else if (def.default_shape == "ease_out") {
        points = {{0.0, 0.0}, {0.5, 0.75}, {1.0, 1.0}};
    } else if (def.default_shape == "ease_in_out") {
        points = {{0.0, 0.0}, {0.25, 0.1}, {0.5, 0.5}, {0.75, 0.9}, {1.0, 1.0}};
    } else {
        points = {{0.0, 0.0}, {1.0, 1.0}};
    }
    for (const auto& point : points) {
        param->addControlPoint(0, 0.0, point.first, point.second, false);
    }
    return param;
}

OFX::ParamDescriptor* XMLParameterManager::createSingleParam(const std::string& name,
                                                             const XMLEffectDefinition& definition,
                                                             OFX::ImageEffectDescriptor& desc) {
    const ParameterDef& def = definition.getParameter(name);
    const std::string& type = def.type;
    // "float" is built as a double parameter. Unknown types are logged and give null, so callers
    // must allow for a null result.
    if (type == "double" || type == "float") return createDoubleParam(def, desc);
    if (type == "int") return createIntParam(def, desc);
    if (type == "bool") return createBooleanParam(def, desc);
    if (type == "choice") return createChoiceParam(def, desc);
    if (type == "color") return createColorParam(def, desc);
    if (type == "vec2") return createVec2Param(def, desc);
    if (type == "vec3") return createVec3Param(def, desc);
    if (type == "color_rgba") return createColorRGBAParam(def, desc);
    if (type == "string") return createStringParam(def, desc);
    if (type == "filepath") return createFilePathParam(def, desc);
    if (type == "pushbutton") return createPushButtonParam(def, desc);
    if (type == "curve") return createCurveParam(def, desc);
    logger().logMessage(LOG_ERROR, "Unsupported parameter type '%s' for param '%s'", type.c_str(), name.c_str());
    return nullptr;
}

// ---------------------------------------------------------------- single-page layout

bool XMLParameterManager::createParameters(const XMLEffectDefinition& definition, OFX::ImageEffectDescriptor& desc,
                                           PageMap& pages) {
    logger().logMessage(LOG_DEBUG, "XMLParameterManager::createParameters called");
    try {
        // Parameters are only defined here, not placed on any page; organizeUI must run afterwards
        // to parent them to groups.
        if (pages.empty()) {
            pages["Main"] = createPage("Main", desc);
        }
        for (const ParameterDef& def : definition.getParameters()) {
            const std::string& type = def.type;
            // This list repeats createSingleParam's types, so an unsupported type only warns on
            // stderr and never reaches the error log there.
            if (type == "double" || type == "float" || type == "int" || type == "bool" || type == "choice" ||
                type == "color" || type == "vec2" || type == "vec3" || type == "color_rgba" || type == "string" ||
                type == "filepath" || type == "pushbutton" || type == "curve") {
                createSingleParam(def.name, definition, desc);
            } else {
                std::cerr << "Warning: Unsupported parameter type: " << type << std::endl;
            }
        }
        logger().logMessage(LOG_DEBUG, "XMLParameterManager::createParameters completed successfully");
        return true;
    } catch (const std::exception& e) {
        std::cerr << "Error creating parameters: " << e.what() << std::endl;
        logger().logMessage(LOG_ERROR, "Error creating parameters: %s", e.what());
    }
    return false;
}

bool XMLParameterManager::organizeUI(const XMLEffectDefinition& definition, OFX::ImageEffectDescriptor& desc,
                                     PageMap& pages) {
    logger().logMessage(LOG_DEBUG, "XMLParameterManager::organizeUI called");
    try {
        OFX::PageParamDescriptor* target = nullptr;
        // All groups go on one page: a new "Main" page when the map is empty, otherwise whichever
        // page the map's iteration yields first.
        if (pages.empty()) {
            target = createPage("Main", desc);
            pages["Main"] = target;
        } else {
            target = pages.begin()->second;
        }
        int groupCount = 0;
        int paramCount = 0;
        for (const UIGroupDef& group : definition.getUIGroups()) {
            OFX::GroupParamDescriptor* groupDesc = defineGroup(group, desc);
            target->addChild(*groupDesc);
            ++groupCount;
            // Parameters are looked up by name, so they must already exist, normally from
            // createParameters. A missing one is logged and skipped.
            auto adopt = [&](const UIParameterDef& ref) {
                OFX::ParamDescriptor* param = desc.getParamDescriptor(ref.name);
                if (param == nullptr) {
                    logger().logMessage(LOG_DEBUG, "Parameter not found: %s", ref.name.c_str());
                    return;
                }
                param->setParent(*groupDesc);
                ++paramCount;
            };
            // Column parameters are parented before the group's own parameters, which sets their
            // order inside the group.
            for (const UIColumnDef& column : group.columns) {
                std::for_each(column.parameters.begin(), column.parameters.end(), adopt);
            }
            std::for_each(group.parameters.begin(), group.parameters.end(), adopt);
        }
        logger().logMessage(LOG_DEBUG, "Created %d UI groups with %d total parameters", groupCount, paramCount);
        logger().logMessage(LOG_DEBUG, "XMLParameterManager::organizeUI completed successfully");
        return true;
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "ERROR in organizeUI: %s", e.what());
    }
    return false;
}

// ---------------------------------------------------------------- page layout

bool XMLParameterManager::createAndOrganizeWithPages(const XMLEffectDefinition& definition,
                                                     OFX::ImageEffectDescriptor& desc, PageMap& pages,
                                                     const ColumnCallback& columnCallback) {
    logger().logMessage(LOG_DEBUG,
                        "XMLParameterManager::createAndOrganizeWithPages called (interleaved definition order)");
    try {
        std::set<std::string> created;
        int padNumber = 0;
        int totalTabs = 0;
        bool firstPage = true;

        // A parameter is defined on its first reference only, in UI order. A name is recorded even
        // when its type is unsupported, so it is never reported as missing below. Later references
        // get back the same descriptor.
        auto ensureCreated = [&](const std::string& name) -> OFX::ParamDescriptor* {
            if (created.insert(name).second) {
                createSingleParam(name, definition, desc);
            }
            return desc.getParamDescriptor(name);
        };

        for (const UIPageDef& pageDef : definition.getUIPages()) {
            OFX::PageParamDescriptor* page = createPage(pageDef.name, desc);
            pages[pageDef.name] = page;
            int columnsUsed = 0;

            // Only the first page gets the framework's leading columns, and the count the callback
            // returns counts toward that page's tab layout.
            if (firstPage && columnCallback) {
                const int leading = columnCallback(desc, page);
                columnsUsed += leading;
                logger().logMessage(LOG_DEBUG, "  Page '%s': %d framework leading column(s) defined first",
                                    pageDef.name.c_str(), leading);
            }
            firstPage = false;

            for (const UIPageItemDef& item : pageDef.items) {
                // Each TOP_LEVEL item places every top-level parameter directly on the page, and
                // adds the columns their slot costs pack into.
                if (item.kind == UIPageItemDef::TOP_LEVEL) {
                    std::vector<int> costs;
                    for (const UIParameterDef& ref : definition.getUITopLevelParams()) {
                        if (OFX::ParamDescriptor* param = ensureCreated(ref.name)) {
                            page->addChild(*param);
                        }
                        costs.push_back(tovx::slotCost(definition, ref.name));
                    }
                    columnsUsed += tovx::columnCount(costs);
                    continue;
                }

                const auto& groups = definition.getUIGroups();
                const auto found = std::find_if(groups.begin(), groups.end(),
                                                [&](const UIGroupDef& g) { return g.name == item.group; });
                // An unknown group is logged and skipped, so it uses no columns and gets no
                // padding.
                if (found == groups.end()) {
                    logger().logMessage(LOG_ERROR, "Group '%s' not found", item.group.c_str());
                    continue;
                }
                const UIGroupDef& group = *found;
                const int width = tovx::groupColumnCount(definition, group);
                if (width > kTabColumns) {
                    logger().logMessage(LOG_DEBUG,
                                        "  Page '%s': group '%s' spans %d columns, wider than one tab, and will split",
                                        pageDef.name.c_str(), group.name.c_str(), width);
                }
                // Padding is inserted before the group so it starts on a fresh tab whenever it
                // would otherwise straddle a tab boundary.
                const int pad = flamePadBeforeItem(columnsUsed, width, kTabColumns);
                if (pad > 0) {
                    logger().logMessage(
                        LOG_DEBUG,
                        "  Page '%s': %d pad column(s) before group '%s' (%d wide at column %d) so it stays on one tab",
                        pageDef.name.c_str(), pad, group.name.c_str(), width, columnsUsed % kTabColumns);
                    for (int i = 0; i < pad; ++i) {
                        emitPaddingColumn(desc, page, padNumber);
                    }
                    columnsUsed += pad;
                }
                OFX::GroupParamDescriptor* groupDesc = defineGroup(group, desc);
                page->addChild(*groupDesc);
                auto place = [&](const UIParameterDef& ref) {
                    if (OFX::ParamDescriptor* param = ensureCreated(ref.name)) {
                        param->setParent(*groupDesc);
                    }
                };
                for (const UIColumnDef& column : group.columns) {
                    std::for_each(column.parameters.begin(), column.parameters.end(), place);
                }
                std::for_each(group.parameters.begin(), group.parameters.end(), place);
                columnsUsed += width;
            }

            // The columns used are rounded up to whole tabs. For example, 9 columns with 4-column
            // tabs gives 12 padded columns, 3 pad columns and 3 tabs. A page using 0 columns
            // counts 0 tabs and gets no padding.
            const int padded = ((columnsUsed + kTabColumns - 1) / kTabColumns) * kTabColumns;
            const int padCols = padded - columnsUsed;
            const int tabs = padded / kTabColumns;
            totalTabs += tabs;
            logger().logMessage(LOG_DEBUG,
                                "  Page '%s': %d columns used, padding to %d (%d padding cols, %d Flame tab%s)",
                                pageDef.name.c_str(), columnsUsed, padded, padCols, tabs, tabs >= 2 ? "s" : "");
            // Tab 1 is the page itself. Tabs 2 and up get empty overflow pages named "Name (2)",
            // "Name (3)" and so on, which are also entered into pages.
            for (int k = 2; k <= tabs; ++k) {
                const std::string overflowName = pageDef.name + " (" + std::to_string(k) + ")";
                pages[overflowName] = createPage(overflowName, desc);
                logger().logMessage(LOG_DEBUG, "    Overflow page '%s' for tab %d of %d", overflowName.c_str(), k,
                                    tabs);
            }
            // Trailing pad columns are added after the page's own groups, so the page fills its
            // last tab exactly.
            for (int i = 0; i < padCols; ++i) {
                emitPaddingColumn(desc, page, padNumber);
            }
        }

        const int userTabs = totalTabs;
        // One more tab is counted for the framework's Global page, and the warning fires at 6 or
        // more tabs in all.
        totalTabs += 1;  // the framework's Global page
        logger().logMessage(LOG_INFO, "  Total Flame tabs: %d (user: %d + Global: 1)%s", totalTabs, userTabs,
                            totalTabs >= 6 ? " WARNING: >5 tabs triggers Flame dropdown mode!" : "");

        int missing = 0;
        // A parameter is created only when some UI page references it. Any other parameter in the
        // definition is missing from the plugin and is reported here.
        for (const ParameterDef& def : definition.getParameters()) {
            if (created.count(def.name) == 0) {
                logger().logMessage(LOG_ERROR,
                                    "WARNING: Parameter '%s' defined in <parameters> but not referenced in any <ui> "
                                    "group or top-level — not created!",
                                    def.name.c_str());
                ++missing;
            }
        }
        if (missing > 0) {
            logger().logMessage(
                LOG_ERROR, "WARNING: %d parameters not referenced in <ui> groups. They will not appear in the plugin!",
                missing);
        }
        logger().logMessage(LOG_INFO, "XMLParameterManager::createAndOrganizeWithPages completed (%zu params defined)",
                            created.size());
        return true;
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "ERROR in createAndOrganizeWithPages: %s", e.what());
    }
    return false;
}
