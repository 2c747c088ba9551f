// Small builders for definition documents used across the definition tests.
#pragma once

#include <string>

namespace deftest {

const std::string kPipeline = R"(<pipeline><process name="p"><cuda file="k.cu"/></process></pipeline>)";

const std::string kParameters = R"(<parameters>
  <parameter name="a" type="float"/>
  <parameter name="n" type="int" min="1" max="8"/>
  <parameter name="px" type="float" resolution_scaled="true"/>
</parameters>)";

// A whole document: <effect attrs>body</effect>.
inline std::string effect(const std::string& body, const std::string& attrs = R"(name="E" category="C")") {
    return "<?xml version=\"1.0\"?>\n<effect " + attrs + ">" + body + "</effect>";
}

// A valid document with the standard parameters and pipeline around the given sections.
inline std::string withSections(const std::string& sections, const std::string& pipeline = kPipeline) {
    return effect(kParameters + sections + pipeline);
}

}  // namespace deftest
