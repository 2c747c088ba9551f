// The parsed effect definition: plain records for inputs, textures, parameters, layout, pipeline and overlays.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace pugi {
// Forward-declared so this header needs no pugixml include; only the private section parsers take
// xml_node, and they take it by const reference.
class xml_node;
}

// One <source> of <inputs>.
struct InputDef {
    std::string name;
    std::string label;
    bool optional = false;
    std::string border_mode = "clamp";
    std::string noinput = "error";
    int is_mask = -1;  // -1 not given, 0 false, 1 true
};

// One <texture> of <resources>.
struct ResourceDef {
    std::string name;
    std::string file;
    int channels = 4;
    std::string sampler = "linear";
    std::string wrap = "mirror";
};

// One value and display label pair, held in ParameterDef::options.
struct ParameterOptionDef {
    std::string value;
    std::string label;
};

// One named sub-value, held in ParameterDef::components; each carries its own default, range and
// step, independent of the parent's min, max and inc.
struct ParameterComponentDef {
    std::string name;
    double defaultValue = 0.0;
    double min = 0.0;
    double max = 1.0;
    double inc = 0.01;
};

// One <parameter> of <parameters>. Which fields are read depends on the type string.
struct ParameterDef {
    std::string name;
    std::string type;
    std::string label;
    std::string hint;
    double defaultValue = 0.0;  // numeric types and choice (option index)
    double min = 0.0;
    double max = 1.0;
    double displayMin = 0.0;
    double displayMax = 1.0;
    double inc = 0.1;
    std::string default_shape = "linear";
    std::vector<ParameterOptionDef> options;
    std::vector<ParameterComponentDef> components;
    std::string defaultString;  // string, filepath
    bool mustexist = false;     // filepath
    bool defaultBool = false;   // bool
    std::string res_dependent = "none";
    bool resolution_scaled = false;
};

// A layout reference to a parameter by name only; parseUI builds one only after hasParameter finds
// the name, so each one it builds names a known parameter.
struct UIParameterDef {
    std::string name;
};

// A named column inside a group; parseUI requires the name attribute but accepts a column with no
// parameters.
struct UIColumnDef {
    std::string name;
    std::string tooltip;
    std::vector<UIParameterDef> parameters;
};

// A named block of parameters; parseUI rejects empty or duplicate names and groups with neither
// columns nor direct parameters. Columns and direct parameters sit in separate vectors, so their
// interleaving in the XML is not kept.
struct UIGroupDef {
    std::string name;
    std::string tooltip;
    bool open = true;
    std::vector<UIColumnDef> columns;
    std::vector<UIParameterDef> parameters;
};

// One slot on a page: GROUP names an entry of the group list in group, while TOP_LEVEL stands for
// the whole top-level parameter block and leaves group empty. kind is a plain int holding a Kind
// value.
struct UIPageItemDef {
    enum Kind : int { GROUP = 0, TOP_LEVEL = 1 };
    int kind = GROUP;
    std::string group;
};

// A tab; authored pages come from parsePages in document order, and synthesizeDefaultPages appends
// "Page N" tabs after them.
struct UIPageDef {
    std::string name;
    std::vector<UIPageItemDef> items;
};

// One platform variant of one kernel inside a <process>.
struct KernelDef {
    std::string platform;  // "cuda", "metal" or "opencl"
    std::string file;
    int executions = 1;
    std::string dispatch = "image";  // "image" or "count"
    std::string buffer;
};

// One <process> of <pipeline>.
struct PipelineDef {
    std::string name = "unnamed_process";
    std::vector<KernelDef> kernels;
    std::string executions;  // empty means "1"; else a count or "param:<int parameter>"
    std::string initialization;
};

struct IdentityConditionDef {
    std::string name;
    std::string op;  // "equal", "notEqual", "lessThan", "lessEqual", "greaterThan", "greaterEqual"
    double value = 0.0;
};

struct AccumulationBufferDef {
    std::string name;
    std::string strobe_param;
    std::string source_process;
};

struct DeviceBufferDef {
    std::string name;
    std::string type;
    std::string count;
};

class XMLEffectDefinition {
public:
    // Kept as member aliases so readers may write either form.
    using InputDef = ::InputDef;
    using ResourceDef = ::ResourceDef;
    using ParameterDef = ::ParameterDef;
    using ParameterOptionDef = ::ParameterOptionDef;
    using ParameterComponentDef = ::ParameterComponentDef;
    using UIParameterDef = ::UIParameterDef;
    using UIColumnDef = ::UIColumnDef;
    using UIGroupDef = ::UIGroupDef;
    using UIPageItemDef = ::UIPageItemDef;
    using UIPageDef = ::UIPageDef;
    using PipelineDef = ::PipelineDef;
    using KernelDef = ::KernelDef;
    using IdentityConditionDef = ::IdentityConditionDef;
    using AccumulationBufferDef = ::AccumulationBufferDef;
    using DeviceBufferDef = ::DeviceBufferDef;

    enum OverlayCoordSystem : int {
        COORDS_UV = 0,
        COORDS_CENTERED = 1,
        COORDS_CENTERED_ASPECT = 2,
    };

    enum OverlayType : int {
        OVERLAY_POINT = 0,
        OVERLAY_RADIUS = 1,
        OVERLAY_SCALE2D = 2,
        OVERLAY_VSLIDER = 3,
        OVERLAY_VECTOR = 4,
        OVERLAY_ELLIPSE = 5,
        OVERLAY_LINE = 6,
        OVERLAY_QUALIFIER = 7,
    };

    // All three channels start at 1.0 (white), with isSet starting false.
    struct OverlayColorDef {
        float r = 1.0f;
        float g = 1.0f;
        float b = 1.0f;
        bool isSet = false;
    };

    struct OverlayDef {
        OverlayType type = OVERLAY_POINT;
        std::string param;
        std::string style = "crosshair";
        std::string center;
        float fixedX = 0.5f;
        std::string visibleWhen;
        OverlayColorDef color;
        std::string label;
        std::string direction;
        std::string magnitude;
        float fixedMagnitude = 0.1f;
        std::string angle;
        std::vector<OverlayDef> subOverlays;  // parsed, but no control is made from them
    };

    struct AudioReactiveTargetDef {
        std::string name;
    };

    // hasAudioReactive tests only slots > 0, so a definition with targets but zero slots reports
    // no audio reactivity.
    struct AudioReactiveDef {
        int slots = 0;
        std::vector<AudioReactiveTargetDef> targets;
    };

    XMLEffectDefinition();

    // Parses a whole NUL-terminated document. Never throws; false (with a log line) on any error.
    bool parseFromEmbeddedXML(const char* text);

    // Metadata
    const std::string& getName() const { return name_; }
    const std::string& getShippedName() const { return shippedName_; }
    // Keys presets and other stored data: stable across display-name changes.
    const std::string& getPersistentName() const { return shippedName_.empty() ? name_ : shippedName_; }
    const std::string& getCategory() const { return category_; }
    const std::string& getDescription() const { return description_; }
    const std::string& getVersion() const { return version_; }
    const std::string& getDebugLevel() const { return debugLevel_; }
    const std::string& getContext() const { return context_; }
    // Exact, case-sensitive comparison; context_ starts as "filter", so only a context of exactly
    // "transition" makes this true.
    bool isTransition() const { return context_ == "transition"; }
    bool isFrameVarying() const { return frameVarying_; }

    // Inputs and textures
    const std::vector<InputDef>& getInputs() const { return inputs_; }
    const std::vector<ResourceDef>& getBundledResources() const { return resources_; }
    // "repeat" 1, "mirror" 2, "black" 3, anything else 0 (clamp).
    static int borderModeToInt(const std::string& mode);
    // "error" 0, "black" 1, "white" 2, "transparent" 3, anything else 2.
    static int noInputModeToInt(const std::string& mode);

    // Parameters
    const std::vector<ParameterDef>& getParameters() const { return parameters_; }
    // Throws std::out_of_range("Parameter not found: <name>").
    const ParameterDef& getParameter(const std::string& name) const;
    // Looks only at parameterIndex_. parseUI validates every layout reference through this, so the
    // index must be filled before <ui> is parsed or every reference is reported as missing.
    bool hasParameter(const std::string& name) const { return parameterIndex_.count(name) != 0; }

    // Layout
    const std::vector<UIParameterDef>& getUITopLevelParams() const { return topLevelParams_; }
    const std::vector<UIGroupDef>& getUIGroups() const { return groups_; }
    const std::vector<UIPageDef>& getUIPages() const { return pages_; }
    // Also true once synthesizeDefaultPages has appended a page, not only when <pages> was
    // authored.
    bool hasUIPages() const { return !pages_.empty(); }
    // Puts every group (and the top-level block) that no authored page holds onto "Page N" tabs.
    void synthesizeDefaultPages(int reservedColumns);

    // Pipeline
    const std::vector<PipelineDef>& getPipelines() const { return pipelines_; }
    // True once any <process> was parsed; a single process counts too.
    bool hasMultiPipeline() const { return !pipelines_.empty(); }
    const std::string& getEffectExecutions() const { return effectExecutions_; }
    const std::vector<KernelDef>& getKernels() const { return kernels_; }
    std::vector<KernelDef> getKernelsForPlatform(const std::string& platform) const;
    int getTotalPasses(const std::string& platform) const;
    int getTotalKernels(const std::string& platform) const;
    const std::vector<IdentityConditionDef>& getIdentityConditions() const { return identityConditions_; }
    const std::vector<AccumulationBufferDef>& getAccumulationBuffers() const { return accumulationBuffers_; }
    const std::vector<DeviceBufferDef>& getDeviceBuffers() const { return deviceBuffers_; }

    // Audio reactivity
    bool hasAudioReactive() const { return audioReactive_.slots > 0; }
    const AudioReactiveDef& getAudioReactive() const { return audioReactive_; }
    void disableAudioReactive();

    // Overlays
    const std::vector<OverlayDef>& getOverlays() const { return overlays_; }
    bool hasOverlays() const { return !overlays_.empty(); }
    OverlayCoordSystem getOverlayCoordSystem() const { return overlayCoordSystem_; }
    static OverlayColorDef parseOverlayColor(const std::string& text);

private:
    void resetToDefaults();
    // Section parsers: each throws std::runtime_error with a message naming what is wrong.
    void parseMetadata(const pugi::xml_node& effect);
    void parseInputs(const pugi::xml_node& node);
    void parseResources(const pugi::xml_node& node);
    void parseParameters(const pugi::xml_node& node);
    void parseComponents(const pugi::xml_node& node, ParameterDef& def);
    // Fills topLevelParams_ and groups_, and needs parameters already indexed because every
    // reference goes through hasParameter.
    void parseUI(const pugi::xml_node& node);
    // Builds its known-group set from groups_, so calling it before parseUI rejects every <group>
    // reference as unknown.
    void parsePages(const pugi::xml_node& node);
    void parseAccumulationBuffers(const pugi::xml_node& node);
    void parseDeviceBuffers(const pugi::xml_node& node);
    void parseAudioReactive(const pugi::xml_node& node);
    void parsePipelines(const pugi::xml_node& node);
    PipelineDef parsePipelineDef(const pugi::xml_node& node);
    void parseIdentityConditions(const pugi::xml_node& node);
    void parseOverlays(const pugi::xml_node& node);
    void parseOverlayDef(const pugi::xml_node& node, OverlayDef& def, int depth);
    void validateExecutionsNotResolutionScaled() const;

    std::string name_;
    // When empty, getPersistentName falls back to name_, so stored data is then keyed by the
    // display name.
    std::string shippedName_;
    std::string category_;
    std::string description_;
    std::string version_;
    std::string debugLevel_ = "none";
    std::string context_ = "filter";
    // Starts true, so isFrameVarying reports true unless parsing clears it.
    bool frameVarying_ = true;

    std::vector<InputDef> inputs_;
    std::vector<ResourceDef> resources_;
    std::vector<ParameterDef> parameters_;
    // Maps a parameter name to its position in parameters_. hasParameter checks only for the key
    // here, so a name missing from this map counts as unknown even if it is in parameters_.
    std::map<std::string, size_t> parameterIndex_;

    std::vector<UIParameterDef> topLevelParams_;
    std::vector<UIGroupDef> groups_;
    // Authored pages first, synthesized ones after; synthesizeDefaultPages treats the entries
    // present when it starts as authored and only renames those it appends.
    std::vector<UIPageDef> pages_;

    std::vector<PipelineDef> pipelines_;
    // Starts as "1", the same count an empty PipelineDef::executions stands for.
    std::string effectExecutions_ = "1";
    std::vector<KernelDef> kernels_;
    std::vector<IdentityConditionDef> identityConditions_;
    std::vector<AccumulationBufferDef> accumulationBuffers_;
    std::vector<DeviceBufferDef> deviceBuffers_;

    AudioReactiveDef audioReactive_;

    std::vector<OverlayDef> overlays_;
    OverlayCoordSystem overlayCoordSystem_ = COORDS_UV;
};
