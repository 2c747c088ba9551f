// How parameters pack into the columns of a host's page: five rows to a column, two rows for a vec2 or a
// choice. Page synthesis and the host-facing layout both count columns with it.
#pragma once

#include <string>
#include <vector>

#include "definition/XMLEffectDefinition.h"

namespace tovx {

constexpr int kColumnSlots = 5;

// Rows one parameter takes; a name the definition does not declare takes one.
int slotCost(const XMLEffectDefinition& definition, const std::string& name);
// Columns needed to pack the costs in order; 0 for none.
int columnCount(const std::vector<int>& slotCosts);
// Columns of a group: its column parameters, then its direct parameters; at least 1.
int groupColumnCount(const XMLEffectDefinition& definition, const UIGroupDef& group);

}  // namespace tovx
