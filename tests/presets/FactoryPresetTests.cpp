// The factory presets that ship: each loads, names only parameters of the shipped effect, stays in range.
#include <gtest/gtest.h>

#include <algorithm>

#include "definition/XMLEffectDefinition.h"
#include "presets/PresetManager.h"
#include "tests/presets/PresetTestSupport.h"

namespace {

// Parses the shipped definition file once, and the function-local statics keep it for every test;
// EXPECT_TRUE runs on each call, so a failed parse is reported in every caller.
const XMLEffectDefinition& shippedDefinition() {
    static XMLEffectDefinition definition;
    static bool parsed = definition.parseFromEmbeddedXML(presettest::readFile(TOVX_SHIPPED_DEFINITION).c_str());
    EXPECT_TRUE(parsed);
    return definition;
}

TEST(FactoryPresets, EachLoadsAndStaysInsideTheShippedRanges) {
    const XMLEffectDefinition& definition = shippedDefinition();
    ASSERT_EQ(definition.getParameters().size(), 62u);
    // The names come from the preset sources in the tree, not from the built bundle.
    std::vector<std::string> names = PresetManager::listPresetNames(TOVX_FACTORY_PRESET_SOURCE_DIR);
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string path = std::string(TOVX_FACTORY_PRESET_SOURCE_DIR) + "/" + name + ".xml";
        std::string effect, version;
        // status starts at NotXml, so a loadPreset call that never sets it fails the ASSERT.
        PresetManager::PresetLoadStatus status = PresetManager::NotXml;
        std::map<std::string, ParameterValue> values = PresetManager::loadPreset(path, effect, version, &status);
        ASSERT_EQ(status, PresetManager::Loaded);
        // The effect name in the preset may match either the definition's display name or its
        // persistent name.
        EXPECT_TRUE(PresetManager::effectNameMatches(effect, definition.getName(), definition.getPersistentName()));
        EXPECT_EQ(version, definition.getVersion());
        // A complete snapshot: picking one look after another leaves nothing of the first behind.
        EXPECT_EQ(values.size(), definition.getParameters().size());

        for (const auto& [param, value] : values) {
            SCOPED_TRACE(param);
            ASSERT_TRUE(definition.hasParameter(param));
            const ParameterDef& def = definition.getParameter(param);
            // Float and double values are both stored as DOUBLE and must lie within def.min and
            // def.max, bounds included.
            if (def.type == "float" || def.type == "double") {
                EXPECT_EQ(value.getKind(), ParameterValue::DOUBLE);
                EXPECT_GE(value.asDouble(), def.min);
                EXPECT_LE(value.asDouble(), def.max);
            } else if (def.type == "int") {
                EXPECT_EQ(value.getKind(), ParameterValue::INT);
                EXPECT_GE(value.asInt(), def.min);
                EXPECT_LE(value.asInt(), def.max);
            } else if (def.type == "choice") {
                EXPECT_EQ(value.getKind(), ParameterValue::INT);
                EXPECT_GE(value.asInt(), 0);
                EXPECT_LT(value.asInt(), static_cast<int>(def.options.size()));
            } else if (def.type == "bool") {
                EXPECT_EQ(value.getKind(), ParameterValue::BOOL);
            } else if (def.type == "vec2") {
                EXPECT_EQ(value.getKind(), ParameterValue::VEC2);
                ASSERT_EQ(def.components.size(), 2u);
                const double xy[2] = {value.x, value.y};
                for (int i = 0; i < 2; ++i) {
                    // Components are stored as floats, so bounds are compared at float precision.
                    EXPECT_GE(static_cast<float>(xy[i]), static_cast<float>(def.components[i].min));
                    EXPECT_LE(static_cast<float>(xy[i]), static_cast<float>(def.components[i].max));
                }
            } else {
                // Any other parameter type fails the test, so a new type in the definition needs
                // its own branch here.
                ADD_FAILURE() << "unexpected type " << def.type;
            }
        }
    }
}

// The build copies every source preset into the bundle unchanged: the same names and the same
// bytes.
TEST(FactoryPresets, TheBuildLaysThemIntoTheBundle) {
    std::vector<std::string> sources = PresetManager::listPresetNames(TOVX_FACTORY_PRESET_SOURCE_DIR);
    // The vectors compare element by element, so both folders must list the same names in the same
    // order.
    EXPECT_EQ(PresetManager::listPresetNames(TOVX_FACTORY_PRESET_DIR), sources);
    for (const std::string& name : sources)
        EXPECT_EQ(presettest::readFile(std::string(TOVX_FACTORY_PRESET_DIR) + "/" + name + ".xml"),
                  presettest::readFile(std::string(TOVX_FACTORY_PRESET_SOURCE_DIR) + "/" + name + ".xml"))
            << name;
}

}  // namespace
