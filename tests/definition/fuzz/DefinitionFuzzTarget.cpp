// libFuzzer entry for the definition parser: any bytes must give a clean answer, and a parsed definition
// must keep its layout invariants after page synthesis.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "definition/XMLEffectDefinition.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void checkLayout(XMLEffectDefinition& def, int reservedColumns) {
    def.synthesizeDefaultPages(reservedColumns);
    std::set<std::string> groups;
    for (const UIGroupDef& group : def.getUIGroups()) {
        groups.insert(group.name);
    }
    std::set<std::string> pages;
    std::set<std::string> placed;
    for (const UIPageDef& page : def.getUIPages()) {
        require(pages.insert(page.name).second);
        require(!page.items.empty());
        for (const UIPageItemDef& item : page.items) {
            if (item.kind == UIPageItemDef::GROUP) {
                require(groups.count(item.group) == 1);
                require(placed.insert(item.group).second);
            }
        }
    }
    require(placed.size() == groups.size());
}

}  // namespace

// How many inputs parsed successfully; the smoke driver reports it so a pass that never reaches
// the deeper checks is visible.
size_t g_definitionFuzzParsed = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    XMLEffectDefinition def;
    if (!def.parseFromEmbeddedXML(text.c_str())) {
        return 0;
    }
    ++g_definitionFuzzParsed;
    for (const ParameterDef& param : def.getParameters()) {
        require(def.getParameter(param.name).name == param.name);
    }
    def.getTotalPasses("cuda");
    XMLEffectDefinition reserved = def;
    checkLayout(def, 0);
    checkLayout(reserved, 1);
    def.disableAudioReactive();
    require(!def.hasAudioReactive());
    return 0;
}
