// The <ui> and <pages> sections, and page synthesis for groups no authored page holds.
#include "definition/XMLEffectDefinition.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>

#include "definition/ColumnPacking.h"
#include "log/Logger.h"

namespace {

// Shared logger; every step in this file logs through Logger::getInstance at debug or info level.
Logger& logger() { return Logger::getInstance(); }

// Column budget of one synthesized page. synthesizeDefaultPages starts a new page when the next
// group would exceed it, but a group wider than this still goes alone onto an empty page.
constexpr int kColumnsPerPage = 6;

// Pages the framework creates itself; an authored page of that name would collide.
const char* const kReservedAuthoredPageNames[] = {"Global", "Audio", "Presets"};

// Page names share the host's namespace with parameter names, so synthesized tabs avoid the framework's own.
const char* const kReservedSynthesizedPageNames[] = {"Global",
                                                     "Audio",
                                                     "Presets",
                                                     "Blend",
                                                     "show_overlays",
                                                     "_premultiply_output",
                                                     "presetsFileDialog",
                                                     "factory_preset_list",
                                                     "save_preset_file",
                                                     "load_preset_file",
                                                     "presetsHelp",
                                                     "factoryPresets",
                                                     "myPresets",
                                                     "preset_list",
                                                     "preset_name",
                                                     "save_preset",
                                                     "load_preset",
                                                     "delete_preset",
                                                     "refresh_presets",
                                                     "tutorialsButton",
                                                     "blendHelpGroup",
                                                     "getHelp"};

// Exact, case-sensitive match against the three framework page names, so "global" or "Audio " is
// accepted.
bool isReservedAuthoredPageName(const std::string& name) {
    for (const char* reserved : kReservedAuthoredPageNames) {
        if (name == reserved) {
            return true;
        }
    }
    return false;
}

// "Main (2)": a space, then digits in parentheses, at the end. Such names belong to overflow tabs.
bool endsInOverflowSuffix(const std::string& name) {
    // Needs at least four characters ending in ')'; the shortest name that matches is " (2)".
    if (name.size() <= 3 || name.back() != ')') {
        return false;
    }
    size_t pos = name.size() - 1;
    size_t digits = 0;
    // Walks left from the ')' over digits. For "Main (12)" pos ends at 6 with 2 digits, name[5] is
    // '(' and name[4] a space, so it matches; "Main(2)" lacks the space and "Main ()" has no
    // digits, so both are accepted as authored names.
    while (pos > 0 && std::isdigit(static_cast<unsigned char>(name[pos - 1]))) {
        --pos;
        ++digits;
    }
    return digits > 0 && pos >= 2 && name[pos - 1] == '(' && name[pos - 2] == ' ';
}

}  // namespace

void XMLEffectDefinition::parseUI(const pugi::xml_node& node) {
    logger().logMessage(LOG_DEBUG, "XMLEffectDefinition::parseUI called");

    for (const pugi::xml_node ref : node.children("parameter")) {
        const std::string name = ref.text().as_string();
        if (name.empty()) {
            throw std::runtime_error("Top-level parameter reference in <ui> cannot be empty");
        }
        if (!hasParameter(name)) {
            throw std::runtime_error("Referenced top-level parameter does not exist: " + name);
        }
        topLevelParams_.push_back(UIParameterDef{name});
    }
    if (!topLevelParams_.empty()) {
        logger().logMessage(LOG_DEBUG, "Parsed %zu top-level parameters in <ui>", topLevelParams_.size());
    }

    // Shared check for column and direct group references: the name is the element's text, and an
    // empty or unknown name throws with that name in the message.
    auto reference = [this](const pugi::xml_node& ref) {
        const std::string name = ref.text().as_string();
        if (name.empty()) {
            throw std::runtime_error("Parameter reference cannot be empty");
        }
        if (!hasParameter(name)) {
            throw std::runtime_error("Referenced parameter does not exist: " + name);
        }
        return UIParameterDef{name};
    };

    // Tracks names seen in this call; set::insert returns false as its second value on a repeat,
    // which raises the duplicate error.
    std::set<std::string> groupNames;
    for (const pugi::xml_node groupNode : node.children("group")) {
        UIGroupDef group;
        group.name = groupNode.attribute("name").as_string();
        if (group.name.empty()) {
            throw std::runtime_error("group must have a name attribute");
        }
        // Group descriptors are named after the group; two of one name would collide in the host.
        if (!groupNames.insert(group.name).second) {
            throw std::runtime_error("Duplicate group name: " + group.name);
        }
        group.tooltip = groupNode.attribute("tooltip").as_string();
        // A missing open attribute yields true, so groups start expanded unless the XML says
        // otherwise.
        group.open = groupNode.attribute("open").as_bool(true);

        // Set by any <column>, even one with no parameters, so a group holding only an empty
        // column is accepted.
        bool hasContent = false;
        for (const pugi::xml_node columnNode : groupNode.children("column")) {
            hasContent = true;
            UIColumnDef column;
            column.name = columnNode.attribute("name").as_string();
            if (column.name.empty()) {
                throw std::runtime_error("Column must have a name attribute");
            }
            column.tooltip = columnNode.attribute("tooltip").as_string();
            for (const pugi::xml_node ref : columnNode.children("parameter")) {
                column.parameters.push_back(reference(ref));
            }
            group.columns.push_back(std::move(column));
        }
        // Direct references are read after all columns and kept in their own list, so XML that
        // mixes them loses the interleaving.
        for (const pugi::xml_node ref : groupNode.children("parameter")) {
            hasContent = true;
            group.parameters.push_back(reference(ref));
        }
        if (!hasContent) {
            throw std::runtime_error("group must contain either columns or direct parameter references");
        }
        groups_.push_back(std::move(group));
    }
    logger().logMessage(LOG_DEBUG, "XMLEffectDefinition::parseUI completed, parsed %d groups",
                        static_cast<int>(groups_.size()));
}

// Validates each <page> and its <group> and <top-level/> items, appending to pages_ in document
// order. Group names are checked against groups_, so parseUI must already have run; each group and
// the top-level block may sit on at most one page, and the first violation throws.
void XMLEffectDefinition::parsePages(const pugi::xml_node& node) {
    logger().logMessage(LOG_DEBUG, "XMLEffectDefinition::parsePages called");

    std::set<std::string> knownGroups;
    for (const UIGroupDef& group : groups_) {
        knownGroups.insert(group.name);
    }
    // Remembers the page that first took each group, so the duplicate error can name both pages.
    std::map<std::string, std::string> groupPlacedOn;
    std::string topLevelPlacedOn;
    bool topLevelPlaced = false;
    std::set<std::string> pageNames;

    for (const pugi::xml_node pageNode : node.children("page")) {
        UIPageDef page;
        page.name = pageNode.attribute("name").as_string();
        if (page.name.empty()) {
            throw std::runtime_error("<page> must have a name attribute");
        }
        if (isReservedAuthoredPageName(page.name)) {
            throw std::runtime_error("<page name=\"" + page.name +
                                     "\"> uses a framework-reserved page name (Global, Audio and Presets are "
                                     "created by the framework)");
        }
        if (endsInOverflowSuffix(page.name)) {
            throw std::runtime_error("<page name=\"" + page.name +
                                     "\"> ends in \" (N)\", which is reserved for overflow tabs");
        }
        // Hosts key tabs by name; a second page of one name would merge into or hide the first.
        if (!pageNames.insert(page.name).second) {
            throw std::runtime_error("Duplicate page name: " + page.name);
        }

        // Iterates every child node; text and comment nodes are skipped, so only elements are
        // judged as items.
        for (const pugi::xml_node item : pageNode.children()) {
            if (item.type() != pugi::node_element) {
                continue;
            }
            const std::string element = item.name();
            if (element == "group") {
                // Unlike the page, which is named by its name attribute, the group is named by the
                // element's text content.
                const std::string name = item.text().as_string();
                if (name.empty()) {
                    throw std::runtime_error("<group> reference in <page> '" + page.name + "' cannot be empty");
                }
                if (knownGroups.count(name) == 0) {
                    std::string available;
                    // The error lists every known group, quoted and comma-separated in sorted
                    // order: groups "Color" and "Blur" give 'Blur', 'Color'. With no groups the
                    // list is empty.
                    for (const std::string& known : knownGroups) {  // std::set iterates sorted
                        if (!available.empty()) {
                            available += ", ";
                        }
                        available += "'" + known + "'";
                    }
                    throw std::runtime_error("Unknown group '" + name + "' referenced in <page> '" + page.name +
                                             "'. Available groups: " + available);
                }
                const auto placed = groupPlacedOn.find(name);
                if (placed != groupPlacedOn.end()) {
                    throw std::runtime_error("Group '" + name +
                                             "' is referenced more than once in <pages> (first on page '" +
                                             placed->second + "', again on page '" + page.name + "')");
                }
                groupPlacedOn[name] = page.name;
                page.items.push_back(UIPageItemDef{UIPageItemDef::GROUP, name});
            } else if (element == "top-level") {
                // Accepted whether or not <ui> declared any top-level parameters; only a second
                // occurrence is rejected.
                if (topLevelPlaced) {
                    throw std::runtime_error("<top-level/> appears on more than one page (first on page '" +
                                             topLevelPlacedOn + "', again on page '" + page.name + "')");
                }
                topLevelPlaced = true;
                topLevelPlacedOn = page.name;
                page.items.push_back(UIPageItemDef{UIPageItemDef::TOP_LEVEL, std::string()});
            } else {
                throw std::runtime_error("Unknown element <" + element + "> in <page> '" + page.name +
                                         "'. Valid elements: <group>, <top-level/>");
            }
        }
        if (page.items.empty()) {
            throw std::runtime_error("<page name=\"" + page.name +
                                     "\"> has no items; Flame names tabs by sequential definition, so an empty "
                                     "page shifts every later tab name");
        }
        logger().logMessage(LOG_DEBUG, "  Page '%s': %zu items", page.name.c_str(), page.items.size());
        pages_.push_back(std::move(page));
    }
    logger().logMessage(LOG_DEBUG, "XMLEffectDefinition::parsePages completed, parsed %zu pages", pages_.size());
}

// Collects what the existing pages already hold. It then packs the top-level block, if it has
// parameters and no page holds it, followed by each unplaced group in groups_ order, into pages of
// at most kColumnsPerPage columns. Last, it renames any new page whose name clashes. A second call
// finds everything placed and returns at once.
void XMLEffectDefinition::synthesizeDefaultPages(int reservedColumns) {
    std::set<std::string> placed;
    bool topLevelPlaced = false;
    for (const UIPageDef& page : pages_) {
        for (const UIPageItemDef& item : page.items) {
            if (item.kind == UIPageItemDef::TOP_LEVEL) {
                topLevelPlaced = true;
            } else {
                placed.insert(item.group);
            }
        }
    }
    // An empty top-level list needs no tab, even when no page holds <top-level/>.
    const bool needTopLevel = !topLevelParams_.empty() && !topLevelPlaced;
    std::vector<const UIGroupDef*> unplaced;
    for (const UIGroupDef& group : groups_) {
        if (placed.count(group.name) == 0) {
            unplaced.push_back(&group);
        }
    }
    // Nothing to sweep: pages_ stays as authored, possibly empty.
    if (unplaced.empty() && !needTopLevel) {
        return;
    }

    const size_t authoredCount = pages_.size();
    logger().logMessage(LOG_INFO,
                        "synthesizeDefaultPages: %zu authored page(s); sweeping %zu unplaced group(s)%s (%d reserved "
                        "leading column(s))",
                        authoredCount, unplaced.size(), needTopLevel ? " + top-level params" : "", reservedColumns);

    UIPageDef page;
    // Reserved leading columns are charged only when there are no authored pages, because only
    // then is the first synthesized page also the first entry of pages_.
    int columnsUsed = authoredCount == 0 ? reservedColumns : 0;
    auto closePage = [&]() {
        // Numbered by position in pages_, so with two authored pages the first synthesized tab is
        // "Page 3"; the collision pass below may still rename it.
        page.name = "Page " + std::to_string(pages_.size() + 1);
        logger().logMessage(LOG_INFO, "  Synthesized page '%s' with %zu item(s), %d columns", page.name.c_str(),
                            page.items.size(), columnsUsed);
        pages_.push_back(std::move(page));
        page = UIPageDef();
    };

    if (needTopLevel) {
        page.items.push_back(UIPageItemDef{UIPageItemDef::TOP_LEVEL, std::string()});
        // Each top-level parameter's tovx::slotCost is collected, and tovx::columnCount turns the
        // list into the columns this block takes.
        std::vector<int> costs;
        for (const UIParameterDef& ref : topLevelParams_) {
            costs.push_back(tovx::slotCost(*this, ref.name));
        }
        columnsUsed += tovx::columnCount(costs);
    }

    for (const UIGroupDef* group : unplaced) {
        logger().logMessage(LOG_DEBUG, "  Sweeping unplaced group '%s' into a synthesized page", group->name.c_str());
        const int columns = tovx::groupColumnCount(*this, *group);
        // Example with reservedColumns 2 and no authored pages: a 1-column top-level block makes
        // 3, a 2-column group brings it to 5, and a next 2-column group would reach 7. The page
        // closes and that group starts a new one at 2. The non-empty check keeps an overly wide
        // group from leaving an empty page behind.
        if (!page.items.empty() && columnsUsed + columns > kColumnsPerPage) {
            closePage();
            // closePage logs columnsUsed before this reset, so the logged count is the closed
            // page's.
            columnsUsed = 0;
        }
        page.items.push_back(UIPageItemDef{UIPageItemDef::GROUP, group->name});
        columnsUsed += columns;
    }
    // Flushes the last page. The early return guarantees at least one item was added, so at least
    // one page is synthesized.
    if (!page.items.empty()) {
        closePage();
    }

    // Names a synthesized tab must avoid: the framework's own names, every parameter name and
    // every authored page name.
    std::set<std::string> taken(std::begin(kReservedSynthesizedPageNames), std::end(kReservedSynthesizedPageNames));
    for (const ParameterDef& param : parameters_) {
        taken.insert(param.name);
    }
    for (size_t i = 0; i < authoredCount; ++i) {
        taken.insert(pages_[i].name);
    }
    for (size_t i = authoredCount; i < pages_.size(); ++i) {
        std::string candidate = pages_[i].name;
        // Appends " 2", " 3" and so on to the original name until one is free; if a parameter is
        // called "Page 3", that tab becomes "Page 3 2".
        for (int suffix = 2; taken.count(candidate) != 0; ++suffix) {
            candidate = pages_[i].name + " " + std::to_string(suffix);
        }
        if (candidate != pages_[i].name) {
            logger().logMessage(LOG_INFO, "  Synthesized page '%s' renamed '%s' (name collision)",
                                pages_[i].name.c_str(), candidate.c_str());
            pages_[i].name = candidate;
        }
        // Recorded so later synthesized pages cannot take the same name.
        taken.insert(candidate);
    }

    logger().logMessage(LOG_INFO, "synthesizeDefaultPages: %zu page(s) total (%zu authored + %zu synthesized)",
                        pages_.size(), authoredCount, pages_.size() - authoredCount);
}
