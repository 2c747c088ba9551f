// Column packing: slot costs, columns for a run of costs, and a group's width.
#include "definition/ColumnPacking.h"

#include <algorithm>

namespace tovx {

int slotCost(const XMLEffectDefinition& definition, const std::string& name) {
    // Checked first because getParameter throws out_of_range for an undeclared name.
    if (!definition.hasParameter(name)) return 1;
    const std::string& type = definition.getParameter(name).type;
    return (type == "vec2" || type == "choice") ? 2 : 1;
}

int columnCount(const std::vector<int>& slotCosts) {
    if (slotCosts.empty()) return 0;
    int columns = 1;
    int fill = 0;
    for (const int cost : slotCosts) {
        // Greedy, in order: a cost that does not fit closes the column and opens the next. Costs
        // {2, 2, 2} fill 2, then 4; then 6 > 5 starts column 2, so the result is 2.
        if (fill + cost <= kColumnSlots) {
            fill += cost;
        } else {
            ++columns;
            fill = cost;
        }
    }
    return columns;
}

int groupColumnCount(const XMLEffectDefinition& definition, const UIGroupDef& group) {
    std::vector<int> costs;
    for (const UIColumnDef& column : group.columns)
        for (const UIParameterDef& param : column.parameters) costs.push_back(slotCost(definition, param.name));
    for (const UIParameterDef& param : group.parameters) costs.push_back(slotCost(definition, param.name));
    // An empty group still counts as one column.
    return std::max(1, columnCount(costs));
}

}  // namespace tovx
