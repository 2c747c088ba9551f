// Column packing: rows per parameter, columns for a run of costs, and a group's width.
#include <gtest/gtest.h>

#include "definition/ColumnPacking.h"
#include "tests/definition/DefinitionTestSupport.h"

namespace {

// Each column holds up to five rows, and a parameter that does not fit in the rows left starts the
// next column. For {2,1,2,2,2,2}: 2+1+2 fills five, then 2+2 makes four, and the last 2 would make
// six, so three columns.
TEST(ColumnPacking, CostsFillFiveRowsThenStartANewColumn) {
    const struct {
        std::vector<int> costs;
        int columns;
    } cases[] = {
        {{}, 0},
        {{1, 1, 1, 1, 1}, 1},
        {{1, 1, 1, 1, 1, 1}, 2},
        {{2, 2, 2}, 2},     // the third two-row parameter does not fit beside four rows
        {{1, 2, 2, 1}, 2},  // nor does the last single row after five
        {{2, 1, 2, 2, 2, 2}, 3},
    };
    // Printing the costs identifies which case failed.
    for (const auto& c : cases) EXPECT_EQ(tovx::columnCount(c.costs), c.columns) << ::testing::PrintToString(c.costs);
}

TEST(ColumnPacking, VectorsAndChoicesTakeTwoRowsAndGroupsAtLeastOneColumn) {
    XMLEffectDefinition definition;
    // Wide mixes an explicit column with loose parameters; Narrow holds a single float.
    ASSERT_TRUE(definition.parseFromEmbeddedXML(deftest::effect(R"(<parameters>
        <parameter name="f" type="float"/>
        <parameter name="v" type="vec2" default="0,0"/>
        <parameter name="c" type="choice" default="0"><option value="a"/></parameter>
        <parameter name="g" type="float"/>
        <parameter name="h" type="float"/>
      </parameters>
      <ui><group name="Wide"><column name="L"><parameter>v</parameter><parameter>c</parameter></column>
        <parameter>f</parameter><parameter>g</parameter></group>
        <group name="Narrow"><parameter>h</parameter></group></ui>)" +
                                                                deftest::kPipeline)
                                                    .c_str()));
    // Floats take one row, while vec2 and choice take two. A name absent from the definition still
    // costs one row.
    EXPECT_EQ(tovx::slotCost(definition, "f"), 1);
    EXPECT_EQ(tovx::slotCost(definition, "v"), 2);
    EXPECT_EQ(tovx::slotCost(definition, "c"), 2);
    EXPECT_EQ(tovx::slotCost(definition, "undeclared"), 1);
    const std::vector<UIGroupDef>& groups = definition.getUIGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(tovx::groupColumnCount(definition, groups[0]), 2);  // 2 + 2 + 1, then 1
    // A group holding a single one-row parameter still counts as one column.
    EXPECT_EQ(tovx::groupColumnCount(definition, groups[1]), 1);
}

}  // namespace
