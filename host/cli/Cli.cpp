// Argument parsing and the list, describe and render sub-commands.
#include "host/cli/Cli.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/Bundle.h"
#include "host/Host.h"
#include "host/cli/Describe.h"
#include "host/cli/OverlayMode.h"
#include "host/cli/ParamCommands.h"
#include "host/cli/Render.h"
#include "host/cli/Suggest.h"

namespace ofxhost {

namespace {

// Every sub-command's bit; appliesTo prints an option carrying exactly this set as "all".
constexpr unsigned kAll = kList | kDescribe | kRender | kOverlay | kParams;
// The sub-commands that read input clips; render, overlay and params each build from an instance
// with inputs connected.
constexpr unsigned kWithInstance = kRender | kOverlay | kParams;

// Fails the build if either limit changes while the --input help text still names the old numbers.
static_assert(kMaxImageSide == 65536 && kMaxImagePixels == 268435456, "the --input help names these limits");

// The one list of options: the parser accepts exactly these, for the sub-commands named, and --help prints them.
const std::vector<OptionSpec> kOptions = {
    {"--plugin", "ID", kAll, "the plug-in of a bundle that holds several (default: the first)"},
    {"--context", "NAME", kDescribe | kWithInstance, "filter, general or transition (default: the plug-in's first)"},
    {"--input", "CLIP=FILE", kWithInstance,
     "an input clip's image: OpenEXR or PNG, at most 65536 pixels a side and 268435456 in all; repeat for each clip"},
    {"--output", "FILE", kRender, "the rendered image: .exr as 32-bit float, .png as 8-bit"},
    {"--set", "NAME=VALUE", kRender | kOverlay,
     "a parameter value: a number, true/false/1/0, a choice's index or label, comma-separated components, or text; "
     "a value outside the parameter's range is clamped with a warning"},
    {"--preset", "NAME|FILE", kWithInstance,
     "apply a saved preset before the --set values: a file (a path or a name ending in .xml), or a name looked up "
     "among the bundle's factory presets, then the user's ($HOME/.config/ruzadivizi/presets); repeatable, in order"},
    {"--time", "T", kWithInstance, "the frame time (default 0; at most 1e9 either way)"},
    {"--frames", "A-B[:STEP]|A,B,...", kRender,
     "render a sequence on one instance: a range in order (one begin/end sequence, every STEP-th frame) or a list "
     "in the order given (each frame a sequence of its own, as a scrubbing host does); items mix: 1-10,20,15; "
     "--input and --output files take the frame number where a run of # or %04d stands"},
    {"--fps", "F", kWithInstance, "frames per second of the time line, the clips and the effect (default 24)"},
    {"--timeline", "A-B", kWithInstance,
     "the shot's time line: the bounds the plug-in sees and the clips' frame range, whatever frames are rendered "
     "(default: the frames, or the frame at --time); a chunk of a shot gives the whole shot's"},
    {"--continue", nullptr, kRender,
     "go on past a failing frame: its error is one line on standard error, the report lists it under "
     "failedFrames, and the exit code is still 1"},
    {"--keyframe", "NAME@FRAME=VALUE", kWithInstance,
     "a key of an animated parameter; linear between keys (booleans and choices step), held outside them"},
    {"--press-at", "NAME@FRAME", kRender,
     "press a push button just before each render of that frame, as an artist would between frames; repeatable"},
    {"--abort-after", "N", kRender,
     "the abort function answers yes from its N-th call in a render on (default: never); an aborted render fails"},
    {"--render-scale", "S", kRender | kOverlay, "render at this fraction of the full size (above 0, at most 16)"},
    {"--row-padding", "BYTES", kRender, "pad image rows with bytes the plug-in must leave alone (checked after)"},
    {"--png-view", "clamp|rolloff", kRender | kOverlay,
     "how a PNG output or overlay picture shows values above 1: clamp (default, no colour conversion) or rolloff, "
     "a highlight roll-off above 0.8 that keeps hue (R, G and B scaled alike); EXR outputs always keep the values"},
    {"--row-bytes", "positive|negative", kRender | kOverlay,
     "negative hands the plug-in every image top-down: negative row bytes, data pointer at the bottom row"},
    {"--output-depth", "DEPTH", kRender, "the output clip's pixel depth: byte, short, half or float (default float)"},
    {"--cuda-images", nullptr, kRender,
     "render with CUDA enabled, as a GPU host does: every image is memory the CPU cannot read while the plug-in "
     "renders (a plug-in without a usable CUDA device must refuse the frame)"},
    {"--size", "WIDTHxHEIGHT", kWithInstance, "the frame size when no input gives one"},
    {"--pen", "down|move|up:X,Y", kOverlay, "a pen event at canonical coordinates; events replay in order"},
    {"--key", "down|up|repeat:KEY[@TIME]", kOverlay,
     "a key event: a character or a key symbol number, at TIME (default: --time)"},
    {"--pixel-scale", "S", kOverlay, "the viewer's zoom: canonical units per screen pixel"},
    {"--png", "FILE", kOverlay, "paint the overlay's drawing over the rendered frame into this PNG"},
    {"--set-user", "NAME=VALUE", kParams, "a user edit of a parameter; steps run in the order given"},
    {"--press", "NAME", kParams, "press a push button; steps run in the order given"},
    {"--print", nullptr, kParams, "print every value and each choice's options afterwards"},
    {"--render-step", nullptr, kParams,
     "render the frame at --time, the output discarded; steps run in the order given"},
    {"--wait-jobs", nullptr, kParams,
     "wait for jobs the plug-in runs in the background (an audio analysis) to end; steps run in the order given"},
    {"--host", "NAME", kAll,
     "the host name plug-ins read: DaVinciResolve, com.autodesk.flame, uk.co.thefoundry.nuke, "
     "com.blackmagicdesign.Fusion or any text"},
    {"--host-label", "TEXT", kAll, "the host's label"},
    {"--host-version", "X.Y.Z", kAll, "the host's version"},
    {"--pages", "N", kAll, "the most parameter pages the host shows"},
    {"--page-rows", "R", kAll, "rows of a parameter page"},
    {"--page-columns", "C", kAll, "columns of a parameter page"},
    {"--overlays", nullptr, kAll, "the host draws overlays (default)"},
    {"--no-overlays", nullptr, kAll, "the host draws no overlays"},
    {"--custom-interact", nullptr, kAll, "the host supports custom parameter interacts (default)"},
    {"--no-custom-interact", nullptr, kAll, "the host supports no custom parameter interacts"},
    {"--cuda-render", nullptr, kAll, "the host says it renders through CUDA"},
    {"--no-cuda-render", nullptr, kAll, "the host says it does not render through CUDA"},
    {"--cuda-stream", nullptr, kAll, "the host says it hands over CUDA streams"},
    {"--no-cuda-stream", nullptr, kAll, "the host says it hands over no CUDA streams"},
    {"--opencl-render", nullptr, kAll, "the host says it renders through OpenCL"},
    {"--no-opencl-render", nullptr, kAll, "the host says it does not render through OpenCL"},
    {"--metal-render", nullptr, kAll, "the host says it renders through Metal"},
    {"--no-metal-render", nullptr, kAll, "the host says it does not render through Metal"},
    {"--threads", "N", kAll, "worker threads of the multi-thread suite (default: one per core)"},
    {"--progress", nullptr, kRender,
     "print a line on standard error for each frame written, with the time: \"[TIME] wrote FILE (k of n) in N s\" "
     "(a terminal gets a progress bar without asking; anything else gets nothing)"},
    {"--no-progress-suite", nullptr, kAll, "pose as a host without the progress suite"},
    {"--progress-abort-after", "N", kAll,
     "the N-th progressUpdate after each progressStart, and every one after it, answers kOfxStatReplyNo, as a "
     "cancel button would"},
};

// Order here sets the order appliesTo names sub-commands in; helpFor takes its order from kUsage
// instead.
const std::pair<const char*, unsigned> kCommands[] = {
    {"list", kList}, {"describe", kDescribe}, {"render", kRender}, {"overlay", kOverlay}, {"params", kParams}};

// Returns 0 for an unknown name, which parse, helpText and runCli all treat as "not a
// sub-command".
unsigned commandBit(const std::string& command) {
    for (const auto& [name, bit] : kCommands)
        if (command == name) return bit;
    return 0;
}

// Linear search by exact name; a key with "=VALUE" is split off before it gets here.
const OptionSpec* findOption(const std::string& name) {
    for (const OptionSpec& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

// Sub-command names joined with ", " in kCommands order, e.g. kRender | kOverlay gives "render,
// overlay".
std::string appliesTo(unsigned commands) {
    if (commands == kAll) return "all";
    std::string text;
    for (const auto& [name, bit] : kCommands)
        if (commands & bit) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

// Kept apart from HostError so runCli can answer a bad command line with exit code 2 and a pointer
// to --help.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Holds the command line as parsed, before any value is checked; every option keeps its place in
// ordered so order-sensitive options (--pen, --key, --set-user, the paired flags) can be replayed.
struct Args {
    std::string command;
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> ordered;  // options in order of appearance

    // The last occurrence wins, so "--time 1 --time 2" gives "2"; an empty optional means the
    // option never appeared.
    std::optional<std::string> last(const std::string& key) const {
        std::optional<std::string> value;
        for (const auto& [k, v] : ordered)
            if (k == key) value = v;
        return value;
    }
    // Every occurrence, in command-line order; empty when the option never appeared.
    std::vector<std::string> all(const std::string& key) const {
        std::vector<std::string> values;
        for (const auto& [k, v] : ordered)
            if (k == key) values.push_back(v);
        return values;
    }
};

// Checks only option names, whether each applies to the sub-command and whether it has a value;
// value text is checked later by each command.
Args parse(const std::vector<std::string>& argv) {
    Args args;
    if (argv.empty()) throw UsageError("no sub-command given");
    args.command = argv[0];
    const unsigned command = commandBit(args.command);
    if (!command) throw UsageError("unknown sub-command '" + args.command + "'");
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        // Anything not starting with "--", and "--" itself, counts as a positional argument, e.g.
        // a bundle path; "-h" also lands here, since runCli handles it before parsing.
        if (a.size() <= 2 || a.compare(0, 2, "--") != 0) {
            args.positional.push_back(a);
            continue;
        }
        std::string key = a;
        std::optional<std::string> value;
        // Split at the first '=', so "--set=a=b" gives key "--set" and value "a=b".
        const auto eq = a.find('=');
        if (eq != std::string::npos) {
            key = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        const OptionSpec* option = findOption(key);
        if (!option) {
            std::vector<std::string> names;
            // Suggestions are drawn only from the options this sub-command accepts.
            for (const OptionSpec& o : kOptions)
                if (o.commands & command) names.push_back(o.name);
            std::string hint = suggestName(key, names, "options");
            // Only a close-match hint is kept; any other text suggestName returns is dropped.
            if (hint.compare(0, 15, " (did you mean ") != 0) hint.clear();  // --help lists them
            throw UsageError("unknown option " + key + hint);
        }
        if (!(option->commands & command))
            throw UsageError("option " + key + " does not apply to '" + args.command + "'");
        // A flag is stored with an empty value, so last(...) having a value means the flag was
        // given.
        if (!option->value) {
            if (value) throw UsageError("option " + key + " takes no value");
            value = "";
        } else if (!value) {
            // The next argument is taken as the value whatever it looks like, so "--set --time"
            // gives --set the value "--time".
            if (i + 1 >= argv.size()) throw UsageError("option " + key + " needs a value");
            value = argv[++i];
        }
        args.ordered.emplace_back(key, *value);
    }
    return args;
}

// strtol stops at the first character it cannot read; end must reach the terminator, so "12a" is
// rejected, and errno catches values beyond long. The range is inclusive on both ends.
long parseInteger(const std::string& option, const std::string& text, long min, long max) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < min || v > max)
        throw UsageError(option + " expects a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                         ", got '" + text + "'");
    return v;
}

// strtod accepts "inf" and "nan", which isfinite then rejects; "1e400" overflows and is rejected
// through errno.
double parseReal(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v))
        throw UsageError(option + " expects a number, got '" + text + "'");
    return v;
}

// Frame times far beyond any timeline would overflow whatever turns them into frame numbers.
constexpr double kMaxTime = 1e9;

// "2e9" is a finite number but lies beyond kMaxTime, so it fails here with the time range in the
// message.
double parseTime(const std::string& text) {
    const double t = parseReal("--time", text);
    if (std::fabs(t) > kMaxTime) throw UsageError("--time expects a time from -1e9 to 1e9, got '" + text + "'");
    return t;
}

// Splits at the first 'x': "1920x1080" gives {1920, 1080}; "x10" fails on its empty width and
// "0x10" on the range of 1 to 65536.
std::pair<int, int> parseSize(const std::string& text) {
    const auto x = text.find('x');
    if (x == std::string::npos) throw UsageError("--size expects WIDTHxHEIGHT, got '" + text + "'");
    return {static_cast<int>(parseInteger("--size", text.substr(0, x), 1, 65536)),
            static_cast<int>(parseInteger("--size", text.substr(x + 1), 1, 65536))};
}

// "A-B" with A at most B, as --timeline takes it.
std::pair<double, double> parseTimelineRange(const std::string& text) {
    // One message for every way the text can be wrong.
    const std::string usage = "--timeline expects A-B with A at most B, from -1e9 to 1e9, got '" + text + "'";
    // A minus after the first character separates the ends ("-10--1" is -10 to -1).
    const auto dash = text.find('-', 1);
    if (dash == std::string::npos) throw UsageError(usage);
    // Each end must be read whole by strtod: "3-7" gives 3 to 7, while "3-" fails on its empty
    // second end.
    char* end = nullptr;
    const std::string a = text.substr(0, dash), b = text.substr(dash + 1);
    const double from = std::strtod(a.c_str(), &end);
    if (a.empty() || *end != '\0') throw UsageError(usage);
    const double to = std::strtod(b.c_str(), &end);
    if (b.empty() || *end != '\0') throw UsageError(usage);
    // The negated comparison also rejects a NaN end, and the magnitude check rejects infinities as
    // well as times beyond 1e9.
    if (!(from <= to) || std::fabs(from) > kMaxTime || std::fabs(to) > kMaxTime) throw UsageError(usage);
    return {from, to};
}

// --fps, --timeline, every --keyframe NAME@FRAME=VALUE and every --preset.
void readTimeLine(const Args& args, RenderRequest& request) {
    // Only the last --timeline counts, while every --preset is kept in order, since presets apply
    // one after another.
    if (auto v = args.last("--timeline")) request.timeline = parseTimelineRange(*v);
    request.presets = args.all("--preset");
    if (auto v = args.last("--fps")) {
        request.fps = parseReal("--fps", *v);
        // Written as a negated range so any value outside (0, 1000] fails; parseReal has already
        // rejected non-finite text.
        if (!(request.fps > 0.0 && request.fps <= 1000.0))
            throw UsageError("--fps expects a rate above 0 and at most 1000, got '" + *v + "'");
    }
    for (const std::string& text : args.all("--keyframe")) {
        const auto eq = text.find('=');
        // The last '@' before the first '=' splits name from frame, so "a@b@3=1" gives name "a@b",
        // frame 3 and value 1.
        const auto at = text.rfind('@', eq);
        // Rejects a missing '=' or '@', and an empty name ("@3=1").
        if (eq == std::string::npos || at == std::string::npos || at == 0 || at > eq)
            throw UsageError("--keyframe expects NAME@FRAME=VALUE, got '" + text + "'");
        KeyframeSetting key;
        key.name = text.substr(0, at);
        key.value = text.substr(eq + 1);
        // For "gain@12=0.5", at is 4 and eq is 7, so the frame is the 2 characters "12".
        const std::string frame = text.substr(at + 1, eq - at - 1);
        key.time = parseReal("--keyframe", frame);
        if (std::fabs(key.time) > kMaxTime)
            throw UsageError("--keyframe expects a frame from -1e9 to 1e9, got '" + text + "'");
        request.keyframes.push_back(key);
    }
}

// Returns true for negative, the only case that differs from the default.
bool parseRowBytes(const std::string& text) {
    if (text != "positive" && text != "negative")
        throw UsageError("--row-bytes expects positive or negative, got '" + text + "'");
    return text == "negative";
}

// Splits at the first '=', so a value may itself hold '='; an empty name ("=x") is rejected but an
// empty value ("gain=") is allowed.
std::pair<std::string, std::string> splitAssignment(const std::string& option, const std::string& text) {
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError(option + " expects NAME=VALUE, got '" + text + "'");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// Starts from the named host's defaults (HostOptions' own name when --host is absent), then
// applies each override on top.
HostOptions hostOptions(const Args& args) {
    HostOptions o = hostOptionsFor(args.last("--host").value_or(HostOptions{}.name));
    if (auto v = args.last("--host-label")) o.label = *v;
    if (auto v = args.last("--host-version")) {
        int parts[3] = {0, 0, 0};
        std::size_t start = 0;
        for (int i = 0; i < 3 && start <= v->size(); ++i) {
            const auto dot = v->find('.', start);
            // When no dot is left, dot - start wraps to a huge count and substr simply takes the
            // rest of the string.
            parts[i] = static_cast<int>(parseInteger("--host-version", v->substr(start, dot - start), 0, 1000000));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        o.version = {parts[0], parts[1], parts[2]};
        o.versionLabel = *v;
    }
    if (auto v = args.last("--pages")) o.maxPages = static_cast<int>(parseInteger("--pages", *v, 0, 1000));
    if (auto v = args.last("--page-rows")) o.pageRows = static_cast<int>(parseInteger("--page-rows", *v, 0, 1000));
    if (auto v = args.last("--page-columns"))
        o.pageColumns = static_cast<int>(parseInteger("--page-columns", *v, 0, 1000));
    if (auto v = args.last("--threads")) o.threads = static_cast<unsigned>(parseInteger("--threads", *v, 1, 1024));
    if (auto v = args.last("--progress-abort-after"))
        o.progressCancelAfter = parseInteger("--progress-abort-after", *v, 1, 1000000000);
    // A flag, so its presence alone turns the suite off; no option turns it back on.
    if (args.last("--no-progress-suite")) o.progressSuite = false;
    // The last of a pair of opposite flags wins.
    for (const auto& [key, value] : args.ordered) {
        if (key == "--overlays") o.overlays = true;
        if (key == "--no-overlays") o.overlays = false;
        if (key == "--custom-interact") o.customInteract = true;
        if (key == "--no-custom-interact") o.customInteract = false;
        if (key == "--cuda-render") o.cudaRender = true;
        if (key == "--no-cuda-render") o.cudaRender = false;
        if (key == "--cuda-stream") o.cudaStream = true;
        if (key == "--no-cuda-stream") o.cudaStream = false;
        if (key == "--opencl-render") o.openclRender = true;
        if (key == "--no-opencl-render") o.openclRender = false;
        if (key == "--metal-render") o.metalRender = true;
        if (key == "--no-metal-render") o.metalRender = false;
    }
    return o;
}

using json = nlohmann::ordered_json;

// Indented by two spaces; std::endl flushes so the document is whole on standard output before the
// process exits.
void printJson(const nlohmann::ordered_json& j) { std::cout << j.dump(2) << std::endl; }

// Prints one JSON document listing every plug-in of every bundle given, in order; each plug-in
// gets its own session, loaded and described before it is summarised.
int commandList(const Args& args) {
    if (args.positional.empty()) throw UsageError("list needs at least one BUNDLE");
    Host host(hostOptions(args));
    nlohmann::ordered_json plugins = nlohmann::ordered_json::array();
    for (const std::string& path : args.positional) {
        std::unique_ptr<Bundle> bundle = Bundle::open(path);
        const std::string wanted = args.last("--plugin").value_or("");
        for (OfxPlugin* plugin : bundle->plugins()) {
            // When filtering, a plug-in without an identifier can never match and is skipped.
            if (!wanted.empty() && (!plugin->pluginIdentifier || wanted != plugin->pluginIdentifier)) continue;
            PluginSession session(host, *bundle, plugin);
            session.loadAndDescribe();
            plugins.push_back(pluginSummary(session, *bundle));
        }
        if (!wanted.empty() && plugins.empty()) bundle->find(wanted);  // throws the not-found error
    }
    printJson({{"plugins", plugins}});
    return 0;
}

// Describes exactly one context: the plug-in's default unless --context names another.
int commandDescribe(const Args& args) {
    if (args.positional.size() != 1) throw UsageError("describe needs exactly one BUNDLE");
    Host host(hostOptions(args));
    std::unique_ptr<Bundle> bundle = Bundle::open(args.positional[0]);
    PluginSession session(host, *bundle, bundle->find(args.last("--plugin").value_or("")));
    session.loadAndDescribe();
    std::string context = session.defaultContext();
    if (auto c = args.last("--context")) {
        // An unknown context name comes back empty and is reported as a usage error rather than
        // sent to the plug-in.
        context = ofxContextFromName(*c);
        if (context.empty()) throw UsageError("unknown context '" + *c + "'");
    }
    printJson(describeContext(session, *bundle, session.describeInContext(context)));
    return 0;
}

// Only the two exact words are accepted; anything else is a usage error.
PngView parsePngView(const std::string& text) {
    if (text != "clamp" && text != "rolloff")
        throw UsageError("--png-view expects clamp or rolloff, got '" + text + "'");
    return text == "rolloff" ? PngView::Rolloff : PngView::Clamp;
}

// Fills a RenderRequest from the options, then hands the whole job to renderFrame; every value is
// checked before the host is created, so a bad option costs no plug-in load.
int commandRender(const Args& args) {
    if (args.positional.size() != 1) throw UsageError("render needs exactly one BUNDLE");
    RenderRequest request;
    request.bundlePath = args.positional[0];
    request.pluginId = args.last("--plugin").value_or("");
    request.context = args.last("--context").value_or("");
    for (const std::string& in : args.all("--input")) request.inputs.push_back(splitAssignment("--input", in));
    for (const std::string& set : args.all("--set")) request.sets.push_back(splitAssignment("--set", set));
    const auto output = args.last("--output");
    // Rejects both a missing --output and "--output=" with nothing after it.
    if (!output || output->empty()) throw UsageError("render needs --output FILE");
    request.output = *output;
    if (auto v = args.last("--time")) request.time = parseTime(*v);
    request.keepGoing = args.last("--continue").has_value();
    if (auto v = args.last("--frames")) {
        // Checked before the frame list is parsed, so the conflict is reported even when the list
        // itself is also bad.
        if (args.last("--time")) throw UsageError("--frames and --time do not go together");
        // parseFrames reports bad text as std::invalid_argument; rethrowing it as a usage error
        // gives exit code 2 and the --help hint.
        try {
            request.frames = parseFrames(*v);
        } catch (const std::invalid_argument& e) {
            throw UsageError(e.what());
        }
    }
    readTimeLine(args, request);
    for (const std::string& text : args.all("--press-at")) {
        // The last '@' splits name from frame, so a name may itself contain '@'; the frame must be
        // a whole number within kMaxFrameNumber either way.
        const auto at = text.rfind('@');
        if (at == std::string::npos || at == 0) throw UsageError("--press-at expects NAME@FRAME, got '" + text + "'");
        request.presses.push_back(
            {text.substr(0, at),
             static_cast<int>(parseInteger("--press-at", text.substr(at + 1), -kMaxFrameNumber, kMaxFrameNumber))});
    }
    // Starts at 1, so the default of 0, meaning never, cannot be given explicitly.
    if (auto v = args.last("--abort-after")) request.abortAfter = parseInteger("--abort-after", *v, 1, 1000000000);
    if (auto v = args.last("--render-scale")) request.renderScale = parseReal("--render-scale", *v);
    if (auto v = args.last("--row-padding"))
        request.rowPadding = static_cast<std::size_t>(parseInteger("--row-padding", *v, 0, 1 << 20));
    if (auto v = args.last("--row-bytes")) request.negativeRowBytes = parseRowBytes(*v);
    if (args.last("--cuda-images")) request.cudaImages = true;
    if (auto v = args.last("--png-view")) request.pngView = parsePngView(*v);
    if (auto v = args.last("--output-depth")) {
        const auto depth = bitDepthFromName(*v);
        if (!depth) throw UsageError("--output-depth expects byte, short, half or float, got '" + *v + "'");
        request.outputDepth = *depth;
    }
    if (auto v = args.last("--size")) request.size = parseSize(*v);
    // --progress always gives lines; without it, a terminal on standard error gets a bar and
    // anything else gets nothing.
    request.progressDisplay = args.last("--progress")   ? ProgressDisplay::Lines
                              : ::isatty(STDERR_FILENO) ? ProgressDisplay::Bar
                                                        : ProgressDisplay::Silent;
    Host host(hostOptions(args));
    const nlohmann::ordered_json report = renderFrame(host, request);
    printJson(report);
    // With --continue the report is whole, and the exit code still says a frame failed.
    return report.contains("failedFrames") && !report["failedFrames"].empty() ? 1 : 0;
}

// A crashing plug-in takes the process down; say so in one line instead of dying silently.
void onFatalSignal(int signal) {
    // Runs inside the signal handler, so it writes straight to the file descriptor and leaves with
    // _exit(1), skipping exit handlers and stdio flushing. actionInProgress gives the plug-in
    // action under way, or null when none is.
    const char* action = actionInProgress();
    // SIGABRT is the only installed signal without its own test, so it reaches the final "abort".
    const char* what = signal == SIGSEGV  ? "segmentation fault"
                       : signal == SIGBUS ? "bus error"
                       : signal == SIGFPE ? "arithmetic fault"
                       : signal == SIGILL ? "illegal instruction"
                                          : "abort";
    char line[256];
    if (action) {
        std::snprintf(line, sizeof line, "ofxhost: the plug-in crashed (%s) during %s\n", what, action);
    } else {
        std::snprintf(line, sizeof line, "ofxhost: crashed (%s)\n", what);
    }
    ssize_t ignored = ::write(STDERR_FILENO, line, std::strlen(line));
    (void)ignored;
    ::_exit(1);
}

void installCrashReport() {
    // Zero-initialised, so no flags are set and the handler takes the plain one-argument form.
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(signal, &action, nullptr);
    // Past a file size limit a write then fails with a reason instead of killing the tool.
    std::signal(SIGXFSZ, SIG_IGN);
}

// Library messages may carry several lines; the tool prints one.
std::string oneLine(std::string text) {
    // "bad\nvalue\n" becomes "bad value  " after the replacement, then "bad value" once the
    // trailing spaces are trimmed.
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Builds an overlay request: the render settings the overlay frame needs, the viewer's zoom, an
// optional PNG path and the replayed events.
int commandOverlay(const Args& args) {
    if (args.positional.size() != 1) throw UsageError("overlay needs exactly one BUNDLE");
    OverlayModeRequest request;
    RenderRequest& render = request.render;
    render.bundlePath = args.positional[0];
    render.pluginId = args.last("--plugin").value_or("");
    render.context = args.last("--context").value_or("");
    for (const std::string& in : args.all("--input")) render.inputs.push_back(splitAssignment("--input", in));
    for (const std::string& set : args.all("--set")) render.sets.push_back(splitAssignment("--set", set));
    if (auto v = args.last("--time")) render.time = parseTime(*v);
    readTimeLine(args, render);
    if (auto v = args.last("--render-scale")) render.renderScale = parseReal("--render-scale", *v);
    if (auto v = args.last("--size")) render.size = parseSize(*v);
    if (auto v = args.last("--row-bytes")) render.negativeRowBytes = parseRowBytes(*v);
    if (auto v = args.last("--pixel-scale")) {
        const double scale = parseReal("--pixel-scale", *v);
        // The single --pixel-scale value is used for both axes.
        request.pixelScale = {scale, scale};
    }
    // An empty path when --png is absent.
    request.png = args.last("--png").value_or("");
    if (auto v = args.last("--png-view")) render.pngView = parsePngView(*v);
    // Pens and keys are replayed in the order given.
    try {
        // Walks ordered rather than calling all() twice, so pen and key events keep their
        // interleaved command-line order.
        for (const auto& [key, value] : args.ordered) {
            if (key == "--pen") request.events.push_back(parsePenEvent(value));
            if (key == "--key") request.events.push_back(parseKeyEvent(value));
        }
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
    Host host(hostOptions(args));
    printJson(runOverlayMode(host, request));
    return 0;
}

// Turns --set-user, --press, --render-step and --wait-jobs into steps in command-line order;
// --print may appear anywhere and only sets a flag.
int commandParams(const Args& args) {
    if (args.positional.size() != 1) throw UsageError("params needs exactly one BUNDLE");
    ParamCommandRequest request;
    RenderRequest& render = request.render;
    render.bundlePath = args.positional[0];
    render.pluginId = args.last("--plugin").value_or("");
    render.context = args.last("--context").value_or("");
    for (const std::string& in : args.all("--input")) render.inputs.push_back(splitAssignment("--input", in));
    if (auto v = args.last("--time")) render.time = parseTime(*v);
    readTimeLine(args, render);
    if (auto v = args.last("--size")) render.size = parseSize(*v);
    // Edits and presses run in the order given.
    for (const auto& [key, value] : args.ordered) {
        if (key == "--set-user") {
            const auto [name, text] = splitAssignment("--set-user", value);
            request.steps.push_back({ParamStep::Kind::SetUser, name, text});
        } else if (key == "--press") {
            // Only reachable through "--press=", since a separate empty argument is the sole other
            // way to give an empty value.
            if (value.empty()) throw UsageError("--press expects a parameter name");
            request.steps.push_back({ParamStep::Kind::Press, value, ""});
        } else if (key == "--render-step") {
            request.steps.push_back({ParamStep::Kind::Render, "", ""});
        } else if (key == "--wait-jobs") {
            request.steps.push_back({ParamStep::Kind::WaitJobs, "", ""});
        } else if (key == "--print") {
            request.print = true;
        }
    }
    Host host(hostOptions(args));
    printJson(runParamCommand(host, request));
    return 0;
}

}  // namespace

// The same table the parser checks against, exposed for code outside this file.
const std::vector<OptionSpec>& optionTable() { return kOptions; }

namespace {

// Each sub-command's usage, as the help prints it.
const std::pair<const char*, const char*> kUsage[] = {
    {"list",
     "  ofxhost list BUNDLE...                                   the plug-ins of each bundle: identifier, version,\n"
     "                                                           labels, grouping, contexts, pixel depths, GPU "
     "flags\n"},
    {"describe",
     "  ofxhost describe BUNDLE [OPTION...]                      clips, parameters, groups, pages and overlay of\n"
     "                                                           one context\n"},
    {"render",
     "  ofxhost render BUNDLE --input CLIP=FILE ... --output FILE [OPTION...]\n"
     "                                                           renders from image files into an image file\n"},
    {"overlay",
     "  ofxhost overlay BUNDLE --input CLIP=FILE ... [OPTION...]  replays pen and key events on the overlay, draws\n"
     "                                                           it; prints its draw calls, edit blocks and values\n"},
    {"params",
     "  ofxhost params BUNDLE --input CLIP=FILE ... [OPTION...]   user edits and button presses in order; prints\n"
     "                                                           the values afterwards\n"},
};

// The help of the sub-commands in `commands`: their usage and the options that apply to them.
std::string helpFor(unsigned commands, bool whole) {
    // With whole set, the help covers every sub-command, adds the top-level usage line and tags
    // each option with the sub-commands it applies to.
    std::string text = "usage:\n";
    for (const auto& [name, usage] : kUsage)
        if (commandBit(name) & commands) text += usage;
    if (whole) text += "  ofxhost --help | --version | SUB-COMMAND --help\n";
    text += "Output is one JSON document on standard output; errors are one line on standard error.\n";
    text += whole ? "options (the sub-commands each applies to in brackets):\n" : "options:\n";
    // Each option's help wraps at 118 columns under its own column.
    constexpr std::size_t kColumn = 30, kWidth = 118;
    for (const OptionSpec& o : kOptions) {
        if (!(o.commands & commands)) continue;
        std::string line = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
        // A name-and-value part that leaves no room before column 30 gets a line to itself: "
        // --key down|up|repeat:KEY[@TIME]" is 33 characters, so its help starts on the next line;
        // "  --frames A-B[:STEP]|A,B,..." is 29 and keeps one space.
        if (line.size() + 1 > kColumn) {
            text += line + "\n";
            line.clear();
        }
        line.resize(kColumn, ' ');
        const std::string words = std::string(o.help) + (whole ? " [" + appliesTo(o.commands) + "]" : "");
        std::size_t start = 0;
        bool first = true;
        while (start < words.size()) {
            std::size_t end = words.find(' ', start);
            if (end == std::string::npos) end = words.size();
            const std::string word = words.substr(start, end - start);
            // The first word of a line is always placed even if it alone passes column 118; after
            // a wrap the new line is indented to column 30.
            if (!first && line.size() + 1 + word.size() > kWidth) {
                text += line + "\n";
                line.assign(kColumn, ' ');
                first = true;
            }
            line += (first ? "" : " ") + word;
            first = false;
            // Skips the one space that ended the word.
            start = end + 1;
        }
        text += line + "\n";
    }
    return text;
}

}  // namespace

// The full help: every sub-command and every option.
std::string helpText() { return helpFor(kAll, true); }

std::string helpText(const std::string& command) {
    const unsigned bit = commandBit(command);
    // An unknown sub-command gets an empty help text.
    return bit ? helpFor(bit, false) : "";
}

// Parses without running anything: an empty string when the command line is acceptable, else the
// usage error's message.
std::string checkCommandLine(const std::vector<std::string>& args) {
    try {
        parse(args);
        return "";
    } catch (const UsageError& e) {
        return e.what();
    }
}

// Exit codes: 0 on success, 2 for a bad command line, 1 for a host error or anything else thrown;
// a render with failed frames also returns 1 from commandRender.
int runCli(int argc, char** argv) {
    // Installed first so a plug-in crash in any sub-command gets its one-line report.
    installCrashReport();
    try {
        // With no arguments, first is empty and parse reports "no sub-command given" with exit
        // code 2.
        const std::string first = argc >= 2 ? argv[1] : "";
        if (first == "--help" || first == "-h" || first == "help") {
            std::cout << helpText();
            return 0;
        }
        if (first == "--version") {
            std::cout << "ofxhost " << OFXHOST_VERSION << std::endl;
            return 0;
        }
        // SUB --help (anywhere after the sub-command) shows that sub-command's usage and options.
        if (commandBit(first)) {
            for (int i = 2; i < argc; ++i) {
                const std::string a = argv[i];
                if (a == "--help" || a == "-h") {
                    std::cout << helpText(first);
                    return 0;
                }
            }
        }
        const Args args = parse(std::vector<std::string>(argv + 1, argv + argc));
        if (args.command == "list") return commandList(args);
        if (args.command == "describe") return commandDescribe(args);
        if (args.command == "render") return commandRender(args);
        if (args.command == "overlay") return commandOverlay(args);
        // parse has already rejected unknown sub-commands, so only params is left.
        return commandParams(args);
    } catch (const UsageError& e) {
        std::cerr << "ofxhost: " << oneLine(e.what()) << " (ofxhost --help shows usage)" << std::endl;
        return 2;
    } catch (const HostError& e) {
        std::cerr << "ofxhost: " << oneLine(e.what()) << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "ofxhost: unexpected error: " << oneLine(e.what()) << std::endl;
        return 1;
    } catch (...) {
        std::cerr << "ofxhost: unexpected error" << std::endl;
        return 1;
    }
}

}  // namespace ofxhost
