// Parse entry, metadata, inputs, textures, pipeline and audio-reactive sections of the effect definition.
#include "definition/XMLEffectDefinition.h"

#include <pugixml.hpp>

#include <cmath>
#include <exception>
#include <set>
#include <stdexcept>

#include "log/Logger.h"

namespace {

Logger& logger() { return Logger::getInstance(); }

// Upper bound on the <device_buffers> entries, checked only after all of them are parsed.
constexpr size_t kMaxDeviceBuffers = 8;
constexpr int kMaxAudioReactiveSlots = 64;

// The only device buffer type names accepted; isDeviceBufferType matches them exactly, case
// included.
const char* const kDeviceBufferTypes[] = {"float", "float2", "float3", "float4", "int", "uint32", "uint64"};

bool isDeviceBufferType(const std::string& type) {
    for (const char* valid : kDeviceBufferTypes) {
        if (type == valid) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Leaves members at their declared defaults; parseFromEmbeddedXML resets them itself before
// reading.
XMLEffectDefinition::XMLEffectDefinition() {
    logger().logMessage(LOG_DEBUG, "XMLEffectDefinition default constructor (for embedded XML)");
}

// Restores the fields the parsers fill to the values they assume: debug level "none", context
// "filter", frame-varying on, executions "1", UV overlay coordinates and an empty audio-reactive
// definition.
void XMLEffectDefinition::resetToDefaults() {
    name_.clear();
    shippedName_.clear();
    category_.clear();
    description_.clear();
    version_.clear();
    debugLevel_ = "none";
    context_ = "filter";
    frameVarying_ = true;
    inputs_.clear();
    resources_.clear();
    parameters_.clear();
    parameterIndex_.clear();
    topLevelParams_.clear();
    groups_.clear();
    pages_.clear();
    pipelines_.clear();
    effectExecutions_ = "1";
    kernels_.clear();
    identityConditions_.clear();
    accumulationBuffers_.clear();
    deviceBuffers_.clear();
    audioReactive_ = AudioReactiveDef();
    overlays_.clear();
    overlayCoordSystem_ = COORDS_UV;
}

// Returns false on a null text, an XML syntax error, a missing <effect> root, or any exception
// thrown by a section parser. A false return after the reset leaves whatever sections were read
// before the failure.
bool XMLEffectDefinition::parseFromEmbeddedXML(const char* text) {
    logger().logMessage(LOG_INFO, "Parsing XML from embedded string");
    if (text == nullptr) {
        logger().logMessage(LOG_ERROR, "Embedded XML content is null");
        return false;
    }

    try {
        // Start clean so a second parse into the same object never mixes two documents.
        resetToDefaults();

        pugi::xml_document doc;
        const pugi::xml_parse_result result = doc.load_string(text);
        if (!result) {
            logger().logMessage(LOG_ERROR, "Failed to parse embedded XML: %s", result.description());
            return false;
        }
        // Only the first <effect> child of the document is read.
        const pugi::xml_node effect = doc.child("effect");
        if (!effect) {
            logger().logMessage(LOG_ERROR, "Embedded XML does not contain an effect element");
            return false;
        }

        // Order matters here. Parameters must be parsed before identity conditions, audio-reactive
        // targets and the executions check, because all three look names up in the parameter
        // index. The metadata throws stop the parse before any section is read.
        parseMetadata(effect);
        if (const pugi::xml_node n = effect.child("inputs")) parseInputs(n);
        if (const pugi::xml_node n = effect.child("resources")) parseResources(n);
        if (const pugi::xml_node n = effect.child("parameters")) parseParameters(n);
        if (const pugi::xml_node n = effect.child("ui")) parseUI(n);
        if (const pugi::xml_node n = effect.child("pages")) parsePages(n);
        if (const pugi::xml_node n = effect.child("accumulation_buffers")) parseAccumulationBuffers(n);
        if (const pugi::xml_node n = effect.child("device_buffers")) parseDeviceBuffers(n);
        if (const pugi::xml_node n = effect.child("audio_reactive")) parseAudioReactive(n);

        // The pipeline is the one required section; without it the throw lands in the catch below
        // and the parse fails.
        const pugi::xml_node pipeline = effect.child("pipeline");
        if (!pipeline) {
            throw std::runtime_error("Effect must have a <pipeline> section with <process> children");
        }
        parsePipelines(pipeline);
        logger().logMessage(LOG_INFO, "Parsed %zu processes from <pipeline> section", pipelines_.size());

        if (const pugi::xml_node n = effect.child("identity_conditions")) parseIdentityConditions(n);
        if (const pugi::xml_node n = effect.child("overlays")) parseOverlays(n);
        // Runs last, once both the parameters and every process's executions string are known.
        validateExecutionsNotResolutionScaled();
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "Failed to parse embedded XML: %s", e.what());
        return false;
    } catch (...) {
        logger().logMessage(LOG_ERROR, "Failed to parse embedded XML: %s", "unknown error");
        return false;
    }

    logger().logMessage(LOG_INFO, "Embedded XML parsed successfully: effect '%s'", name_.c_str());
    logger().logMessage(LOG_INFO, "Debug level from embedded XML: %s", debugLevel_.c_str());
    return true;
}

void XMLEffectDefinition::parseMetadata(const pugi::xml_node& effect) {
    // Attributes missing from the element read as empty strings; debug_level defaults to "none"
    // and frame_varying to true.
    name_ = effect.attribute("name").as_string();
    shippedName_ = effect.attribute("shipped_name").as_string();
    category_ = effect.attribute("category").as_string();
    debugLevel_ = effect.attribute("debug_level").as_string("none");
    // Name and category are the two required attributes; shipped_name, version and description may
    // stay empty.
    if (name_.empty()) {
        throw std::runtime_error("Effect must have a name attribute");
    }
    if (category_.empty()) {
        throw std::runtime_error("Effect must have a category attribute");
    }
    version_ = effect.attribute("version").as_string();
    frameVarying_ = effect.attribute("frame_varying").as_bool(true);
    description_ = effect.child("description").text().as_string();

    context_ = "filter";
    if (const pugi::xml_node context = effect.child("context")) {
        // Only "filter" and "transition" are taken. Any other value logs an error and keeps
        // "filter".
        const std::string value = context.text().as_string("filter");
        if (value == "filter" || value == "transition") {
            context_ = value;
        } else {
            logger().logMessage(LOG_ERROR, "Invalid context '%s', defaulting to 'filter'", value.c_str());
        }
    }
    logger().logMessage(LOG_INFO, "Effect context: %s", context_.c_str());
}

void XMLEffectDefinition::parseInputs(const pugi::xml_node& node) {
    for (const pugi::xml_node source : node.children("source")) {
        InputDef input;
        input.name = source.attribute("name").as_string();
        input.label = source.attribute("label").as_string();
        input.border_mode = source.attribute("border_mode").as_string("clamp");
        logger().logMessage(LOG_DEBUG, "Parsing noinput for input: %s", input.name.c_str());

        // noinput, when present, is taken as written. Otherwise optional="true" gives "white" and
        // anything else gives "error".
        const pugi::xml_attribute optional = source.attribute("optional");
        if (const pugi::xml_attribute noinput = source.attribute("noinput")) {
            input.noinput = noinput.as_string();
            logger().logMessage(LOG_DEBUG, "Found noinput attribute: '%s'", input.noinput.c_str());
        } else if (optional && optional.as_bool()) {
            input.noinput = "white";
            logger().logMessage(LOG_DEBUG, "No noinput attribute, but optional=true, using 'white'");
        } else {
            input.noinput = "error";
            logger().logMessage(LOG_DEBUG, "No noinput attribute and not optional, using 'error'");
        }

        // An explicit optional wins even when it contradicts noinput. Without one, optional
        // follows noinput: noinput="black" alone makes the input optional, and no attributes at
        // all make it required with "error".
        if (optional) {
            input.optional = optional.as_bool();
            logger().logMessage(LOG_DEBUG, "Input '%s': optional explicitly set to %d", input.name.c_str(),
                                input.optional ? 1 : 0);
        } else {
            input.optional = input.noinput != "error";
            logger().logMessage(LOG_DEBUG, "Input '%s': optional inferred as %d from noinput='%s'", input.name.c_str(),
                                input.optional ? 1 : 0, input.noinput.c_str());
        }

        // is_mask is set only when the attribute exists, so an absent one keeps InputDef's
        // default.
        if (const pugi::xml_attribute isMask = source.attribute("is_mask")) {
            input.is_mask = isMask.as_bool() ? 1 : 0;
        }
        // A nameless source throws here and fails the whole parse.
        if (input.name.empty()) {
            throw std::runtime_error("Input source must have a name attribute");
        }
        // A missing label shows the name instead.
        if (input.label.empty()) {
            input.label = input.name;
        }
        logger().logMessage(LOG_DEBUG, "Input parsed - name: %s, noInputMode: %s", input.name.c_str(),
                            input.noinput.c_str());
        inputs_.push_back(std::move(input));
    }
}

void XMLEffectDefinition::parseResources(const pugi::xml_node& node) {
    for (const pugi::xml_node texture : node.children("texture")) {
        ResourceDef res;
        res.name = texture.attribute("name").as_string();
        res.file = texture.attribute("file").as_string();
        // Missing attributes default to four channels, linear sampling and mirror wrap. Name and
        // file are required and throw when absent.
        res.channels = texture.attribute("channels").as_int(4);
        res.sampler = texture.attribute("sampler").as_string("linear");
        res.wrap = texture.attribute("wrap").as_string("mirror");
        if (res.name.empty()) {
            throw std::runtime_error("Resource texture must have a name attribute");
        }
        if (res.file.empty()) {
            throw std::runtime_error("Resource texture must have a file attribute");
        }
        // A bad sampler, wrap or channel count is logged and replaced by its default rather than
        // failing the parse; channels must lie in 1 to 4.
        if (res.sampler != "linear" && res.sampler != "nearest") {
            logger().logMessage(LOG_ERROR, "Resource '%s': invalid sampler '%s', using 'linear'", res.name.c_str(),
                                res.sampler.c_str());
            res.sampler = "linear";
        }
        if (res.wrap != "clamp" && res.wrap != "repeat" && res.wrap != "mirror") {
            logger().logMessage(LOG_ERROR, "Resource '%s': invalid wrap '%s', using 'mirror'", res.name.c_str(),
                                res.wrap.c_str());
            res.wrap = "mirror";
        }
        if (res.channels < 1 || res.channels > 4) {
            logger().logMessage(LOG_ERROR, "Resource '%s': invalid channels %d, using 4", res.name.c_str(),
                                res.channels);
            res.channels = 4;
        }
        logger().logMessage(LOG_DEBUG, "Resource parsed - name: %s, file: %s, channels: %d, sampler: %s, wrap: %s",
                            res.name.c_str(), res.file.c_str(), res.channels, res.sampler.c_str(), res.wrap.c_str());
        resources_.push_back(std::move(res));
    }
    logger().logMessage(LOG_INFO, "Parsed %zu bundled resources", resources_.size());
}

// "clamp" and any unknown mode give 0; "repeat" gives 1, "mirror" 2 and "black" 3.
int XMLEffectDefinition::borderModeToInt(const std::string& mode) {
    if (mode == "repeat") return 1;
    if (mode == "mirror") return 2;
    if (mode == "black") return 3;
    return 0;
}

// Any mode other than "error", "black" or "transparent", "white" included, gives 2; "transparent"
// gives 3.
int XMLEffectDefinition::noInputModeToInt(const std::string& mode) {
    if (mode == "error") return 0;
    if (mode == "black") return 1;
    if (mode == "transparent") return 3;
    return 2;
}

// Throws out_of_range for an unknown name, so callers check hasParameter first, as slotCost does.
const ParameterDef& XMLEffectDefinition::getParameter(const std::string& name) const {
    const auto it = parameterIndex_.find(name);
    if (it == parameterIndex_.end()) {
        throw std::out_of_range("Parameter not found: " + name);
    }
    return parameters_[it->second];
}

// ---- pipeline -------------------------------------------------------------------------------------------

void XMLEffectDefinition::parsePipelines(const pugi::xml_node& node) {
    logger().logMessage(LOG_DEBUG, "Parsing <pipeline> section (refactored structure)");
    // A missing executions attribute means "1". The value stays a string because it may be a
    // "param:" reference, checked later by validateExecutionsNotResolutionScaled.
    effectExecutions_ = node.attribute("executions").as_string("1");
    if (effectExecutions_ != "1") {
        logger().logMessage(LOG_INFO, "Effect executions (from <pipeline>): %s", effectExecutions_.c_str());
    }
    for (const pugi::xml_node process : node.children("process")) {
        pipelines_.push_back(parsePipelineDef(process));
    }
}

// A process with no name is called "unnamed_process". Empty executions and initialization strings
// are logged as "1" and "none".
PipelineDef XMLEffectDefinition::parsePipelineDef(const pugi::xml_node& node) {
    PipelineDef process;
    process.name = node.attribute("name").as_string("unnamed_process");
    process.executions = node.attribute("executions").as_string();
    process.initialization = node.attribute("initialization").as_string();

    for (const pugi::xml_node child : node.children()) {
        // Text and comment nodes are skipped, and element children other than metal, cuda and
        // opencl are ignored without error.
        if (child.type() != pugi::node_element) {
            continue;
        }
        const std::string platform = child.name();
        if (platform != "metal" && platform != "cuda" && platform != "opencl") {
            continue;
        }
        KernelDef kernel;
        kernel.platform = platform;
        kernel.file = child.attribute("file").as_string();
        // Defaults to one execution and image dispatch. dispatch="count" needs a buffer name and
        // throws without one.
        kernel.executions = child.attribute("executions").as_int(1);
        kernel.dispatch = child.attribute("dispatch").as_string("image");
        kernel.buffer = child.attribute("buffer").as_string();
        if (kernel.dispatch == "count" && kernel.buffer.empty()) {
            throw std::runtime_error("Kernel '" + kernel.file + "' has dispatch=\"count\" but no buffer attribute");
        }
        if (kernel.dispatch != "image") {
            logger().logMessage(LOG_DEBUG, "    Kernel: %s (platform=%s, executions=%d, dispatch=%s, buffer=%s)",
                                kernel.file.c_str(), kernel.platform.c_str(), kernel.executions,
                                kernel.dispatch.c_str(), kernel.buffer.c_str());
        } else {
            logger().logMessage(LOG_DEBUG, "    Kernel: %s (platform=%s, executions=%d)", kernel.file.c_str(),
                                kernel.platform.c_str(), kernel.executions);
        }
        process.kernels.push_back(std::move(kernel));
    }

    logger().logMessage(LOG_DEBUG, "  Process '%s': %zu kernels, executions=%s, init=%s", process.name.c_str(),
                        process.kernels.size(), process.executions.empty() ? "1" : process.executions.c_str(),
                        process.initialization.empty() ? "none" : process.initialization.c_str());
    return process;
}

// Filters kernels_ by exact platform name and returns copies.
std::vector<KernelDef> XMLEffectDefinition::getKernelsForPlatform(const std::string& platform) const {
    std::vector<KernelDef> result;
    for (const KernelDef& kernel : kernels_) {
        if (kernel.platform == platform) {
            result.push_back(kernel);
        }
    }
    return result;
}

// Sums the executions of the platform's kernels in kernels_: two kernels with executions 1 and 3
// give 4 passes.
int XMLEffectDefinition::getTotalPasses(const std::string& platform) const {
    int passes = 0;
    size_t count = 0;
    for (const KernelDef& kernel : kernels_) {
        if (kernel.platform == platform) {
            passes += kernel.executions;
            ++count;
        }
    }
    logger().logMessage(LOG_DEBUG, "Effect '%s' on %s: %d total passes across %zu kernels", name_.c_str(),
                        platform.c_str(), passes, count);
    return passes;
}

int XMLEffectDefinition::getTotalKernels(const std::string& platform) const {
    int count = 0;
    for (const KernelDef& kernel : kernels_) {
        if (kernel.platform == platform) {
            ++count;
        }
    }
    return count;
}

void XMLEffectDefinition::parseIdentityConditions(const pugi::xml_node& node) {
    for (const pugi::xml_node condition : node.children("condition")) {
        const pugi::xml_node param = condition.child("parameter");
        if (!param) {
            throw std::runtime_error("Condition must have a parameter element");
        }
        IdentityConditionDef def;
        def.name = param.attribute("name").as_string();
        def.op = param.attribute("operator").as_string();
        // A missing value reads as 0.0; a value that parses as non-finite is refused below.
        def.value = param.attribute("value").as_double(0.0);
        if (def.name.empty()) {
            throw std::runtime_error("Parameter in condition must have a name attribute");
        }
        if (def.op.empty()) {
            throw std::runtime_error("Parameter in condition must have an operator attribute");
        }
        if (!hasParameter(def.name)) {
            throw std::runtime_error("Referenced parameter does not exist: " + def.name);
        }
        if (!std::isfinite(def.value)) {
            throw std::runtime_error("Condition on '" + def.name + "' has a value that is not a finite number: '" +
                                     param.attribute("value").as_string() + "'");
        }
        identityConditions_.push_back(std::move(def));
    }
}

void XMLEffectDefinition::parseAccumulationBuffers(const pugi::xml_node& node) {
    logger().logMessage(LOG_DEBUG, "Parsing <accumulation_buffers> section");
    std::set<std::string> names;
    for (const pugi::xml_node buffer : node.children("buffer")) {
        AccumulationBufferDef def;
        def.name = buffer.attribute("name").as_string();
        if (def.name.empty()) {
            throw std::runtime_error("Accumulation buffer must have a name attribute");
        }
        // Names must be unique within the section: the set records each name, and a repeat throws.
        if (!names.insert(def.name).second) {
            throw std::runtime_error("Duplicate accumulation buffer name: " + def.name);
        }
        // Both links are kept as written; whether they name a real parameter or process is not
        // checked here.
        def.strobe_param = buffer.attribute("strobe_param").as_string();
        def.source_process = buffer.attribute("source_process").as_string();
        if (!def.strobe_param.empty() || !def.source_process.empty()) {
            logger().logMessage(LOG_DEBUG, "  Accumulation buffer: '%s' (strobe_param='%s', source_process='%s')",
                                def.name.c_str(), def.strobe_param.c_str(), def.source_process.c_str());
        } else {
            logger().logMessage(LOG_DEBUG, "  Accumulation buffer: '%s'", def.name.c_str());
        }
        accumulationBuffers_.push_back(std::move(def));
    }
    logger().logMessage(LOG_INFO, "Parsed %zu accumulation buffer(s)", accumulationBuffers_.size());
}

void XMLEffectDefinition::parseDeviceBuffers(const pugi::xml_node& node) {
    logger().logMessage(LOG_DEBUG, "Parsing <device_buffers> section");
    std::set<std::string> names;
    for (const pugi::xml_node buffer : node.children("buffer")) {
        DeviceBufferDef def;
        def.name = buffer.attribute("name").as_string();
        if (def.name.empty()) {
            throw std::runtime_error("Device buffer must have a name attribute");
        }
        def.type = buffer.attribute("type").as_string();
        if (def.type.empty()) {
            throw std::runtime_error("Device buffer '" + def.name + "' must have a type attribute");
        }
        // Checks run in the order name, type, known type, count, uniqueness, so a buffer reports
        // only its first error.
        if (!isDeviceBufferType(def.type)) {
            throw std::runtime_error("Device buffer '" + def.name + "' has invalid type '" + def.type +
                                     "'. Valid types: float, float2, float3, float4, int, uint32, uint64");
        }
        // count is kept as text and is not checked for being a number here.
        def.count = buffer.attribute("count").as_string();
        if (def.count.empty()) {
            throw std::runtime_error("Device buffer '" + def.name + "' must have a count attribute");
        }
        if (!names.insert(def.name).second) {
            throw std::runtime_error("Duplicate device buffer name: " + def.name);
        }
        logger().logMessage(LOG_DEBUG, "  Device buffer: '%s' (type=%s, count=%s)", def.name.c_str(), def.type.c_str(),
                            def.count.c_str());
        deviceBuffers_.push_back(std::move(def));
    }
    // The cap is checked after the loop, so nine well-formed buffers are all parsed before the
    // section throws.
    if (deviceBuffers_.size() > kMaxDeviceBuffers) {
        throw std::runtime_error("Too many device buffers (" + std::to_string(deviceBuffers_.size()) +
                                 "). Maximum is " + std::to_string(kMaxDeviceBuffers));
    }
    logger().logMessage(LOG_INFO, "Parsed %zu device buffer(s)", deviceBuffers_.size());
}

void XMLEffectDefinition::validateExecutionsNotResolutionScaled() const {
    // Only strings starting with "param:" are checked. A plain number, or a name with no matching
    // parameter, passes.
    auto check = [this](const std::string& executions, const char* context) {
        static const std::string prefix = "param:";
        if (executions.compare(0, prefix.size(), prefix) != 0) {
            return;
        }
        const std::string name = executions.substr(prefix.size());
        const auto it = parameterIndex_.find(name);
        // Throws when the named parameter is resolution_scaled, because the pass count would then
        // change with render scale.
        if (it != parameterIndex_.end() && parameters_[it->second].resolution_scaled) {
            throw std::runtime_error("executions=\"param:" + name + "\" (" + context +
                                     ") references a resolution_scaled parameter - pass counts must not vary with "
                                     "render scale. Remove resolution_scaled from '" +
                                     name + "' or drive executions from an int parameter.");
        }
    };
    check(effectExecutions_, "effect/pipeline level");
    // Each process's own executions string is checked as well as the pipeline's.
    for (const PipelineDef& process : pipelines_) {
        check(process.executions, "process level");
    }
}

// ---- audio reactivity -----------------------------------------------------------------------------------

void XMLEffectDefinition::parseAudioReactive(const pugi::xml_node& node) {
    logger().logMessage(LOG_INFO, "Parsing <audio_reactive> section");
    // A slots value below 1, including a missing attribute, means the section is ignored: targets
    // are not read and the definition stays empty.
    const int slots = node.attribute("slots").as_int(0);
    if (slots < 1) {
        logger().logMessage(LOG_INFO, "  <audio_reactive> has no slots (slots=%d)", slots);
        audioReactive_ = AudioReactiveDef();
        return;
    }
    // Every slot becomes some twenty host parameters; an absurd count would exhaust the host's memory.
    if (slots > kMaxAudioReactiveSlots) {
        throw std::runtime_error("<audio_reactive slots=\"" + std::to_string(slots) + "\"> exceeds the maximum of " +
                                 std::to_string(kMaxAudioReactiveSlots) + " slots");
    }
    audioReactive_.slots = slots;
    // Each target needs the name of a declared parameter. Unnamed or unknown targets are logged
    // and skipped rather than failing the parse, and duplicate names are kept.
    for (const pugi::xml_node target : node.children("target")) {
        const std::string name = target.attribute("name").as_string();
        if (name.empty()) {
            logger().logMessage(LOG_INFO, "  Skipping <target> with no name attribute");
            continue;
        }
        if (!hasParameter(name)) {
            logger().logMessage(LOG_INFO, "  Audio reactive target '%s' not found in <parameters> — skipping",
                                name.c_str());
            continue;
        }
        logger().logMessage(LOG_INFO, "  Audio reactive target: '%s'", name.c_str());
        audioReactive_.targets.push_back(AudioReactiveTargetDef{name});
    }
    logger().logMessage(LOG_INFO, "Parsed audio_reactive: %d slots, %zu targets", audioReactive_.slots,
                        audioReactive_.targets.size());
}

void XMLEffectDefinition::disableAudioReactive() {
    // Returns quietly when there is nothing to drop, so the log line appears only when the
    // definition actually changes.
    if (audioReactive_.slots == 0 && audioReactive_.targets.empty()) {
        return;
    }
    logger().logMessage(LOG_INFO,
                        "disableAudioReactive: dropping %d slot(s), %zu target(s) - effect treated as having no "
                        "<audio_reactive>",
                        audioReactive_.slots, audioReactive_.targets.size());
    audioReactive_ = AudioReactiveDef();
}
