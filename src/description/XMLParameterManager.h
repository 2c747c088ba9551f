// Turns the definition's parameters into OFX parameter descriptors and lays them out in groups and pages.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "definition/XMLEffectDefinition.h"
#include "ofx/support/OfxSupport.h"

// Page name to page descriptor; shared by every step of one context description.
using PageMap = std::map<std::string, OFX::PageParamDescriptor*>;
// Fills leading columns of the first page and returns how many it used.
using ColumnCallback = std::function<int(OFX::ImageEffectDescriptor&, OFX::PageParamDescriptor*)>;

class XMLParameterManager {
public:
    // Paged hosts show each page as tabs of this many columns (of tovx::kColumnSlots rows each).
    static constexpr int kTabColumns = 6;

    explicit XMLParameterManager(bool richTextHints = false) : richTextHints_(richTextHints) {}

    // Single-page layout: every parameter in definition order, then the groups around them.
    bool createParameters(const XMLEffectDefinition& definition, OFX::ImageEffectDescriptor& desc, PageMap& pages);
    bool organizeUI(const XMLEffectDefinition& definition, OFX::ImageEffectDescriptor& desc, PageMap& pages);

    // Page layout: parameters created where they are placed, with padding and overflow pages.
    bool createAndOrganizeWithPages(const XMLEffectDefinition& definition, OFX::ImageEffectDescriptor& desc,
                                    PageMap& pages, const ColumnCallback& columnCallback = ColumnCallback());

    // Throws std::out_of_range for an unknown name; null for an unsupported type.
    OFX::ParamDescriptor* createSingleParam(const std::string& name, const XMLEffectDefinition& definition,
                                            OFX::ImageEffectDescriptor& desc);

    OFX::DoubleParamDescriptor* createDoubleParam(const ParameterDef& def, OFX::ImageEffectDescriptor& desc);
    OFX::IntParamDescriptor* createIntParam(const ParameterDef& def, OFX::ImageEffectDescriptor& desc);
    OFX::BooleanParamDescriptor* createBooleanParam(const ParameterDef& def, OFX::ImageEffectDescriptor& desc);
    OFX::ChoiceParamDescriptor* createChoiceParam(const ParameterDef& def, OFX::ImageEffectDescriptor& desc);
    OFX::RGBParamDescriptor* createColorParam(const ParameterDef& def, OFX::ImageEffectDescriptor& desc);
    OFX::RGBAParamDescriptor* createColorRGBAParam(const ParameterDef& def, OFX::ImageEffectDescriptor& desc);
    OFX::Double2DParamDescriptor* createVec2Param(const ParameterDef& def, OFX::ImageEffectDescriptor& desc);
    OFX::Double3DParamDescriptor* createVec3Param(const ParameterDef& def, OFX::ImageEffectDescriptor& desc);
    OFX::StringParamDescriptor* createStringParam(const ParameterDef& def, OFX::ImageEffectDescriptor& desc);
    OFX::StringParamDescriptor* createFilePathParam(const ParameterDef& def, OFX::ImageEffectDescriptor& desc);
    OFX::PushButtonParamDescriptor* createPushButtonParam(const ParameterDef& def, OFX::ImageEffectDescriptor& desc);
    OFX::ParametricParamDescriptor* createCurveParam(const ParameterDef& def, OFX::ImageEffectDescriptor& desc);

    std::string hostHint(const std::string& text) const;
    // Notes the resolution dependency in the hint, formats it for the host and sets it.
    void applyResolutionDependency(OFX::ParamDescriptor& param, const std::string& resDependent,
                                   const std::string& hint) const;

    static OFX::PageParamDescriptor* createPage(const std::string& name, OFX::ImageEffectDescriptor& desc);
    static std::string formatRichTextHint(const std::string& text);
    // Pad columns needed before an item so it does not straddle a tab boundary.
    static int flamePadBeforeItem(int position, int width, int tabColumns);
    // Display digits for a step: ceil(-log10(inc)), at least 1.
    static int digitsForIncrement(double inc);

private:
    OFX::GroupParamDescriptor* defineGroup(const UIGroupDef& group, OFX::ImageEffectDescriptor& desc) const;
    void emitPaddingColumn(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor* page, int& padNumber) const;

    bool richTextHints_;
};
