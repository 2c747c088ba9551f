// Argument parsing and the list, describe and render sub-commands.
#include "Cli.h"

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

#include "Bundle.h"
#include "Describe.h"
#include "Host.h"
#include "OverlayMode.h"
#include "ParamCommands.h"
#include "Render.h"

namespace ofxhost {

namespace {

// Printed as is for help. runCli checks for "--help", "-h" and "help" before calling parse,
// because parse would otherwise take the word as the sub-command name and reject it as unknown.
const char* kUsage =
    "usage:\n"
    "  ofxhost list BUNDLE...\n"
    "  ofxhost describe BUNDLE [--context filter|general|transition]\n"
    "  ofxhost render BUNDLE --input CLIP=FILE ... --output FILE [--set NAME=VALUE ...]\n"
    "                 [--time T] [--render-scale S] [--row-padding BYTES] [--output-depth byte|short|half|float]\n"
    "                 [--size WIDTHxHEIGHT]\n"
    "  ofxhost overlay BUNDLE --input CLIP=FILE ... [--set NAME=VALUE ...] [--time T]\n"
    "                 [--pen down|move|up:X,Y ...] [--key down|up|repeat:KEY ...] [--pixel-scale S]\n"
    "                 [--png FILE]   (replays the events, draws the overlay; prints its draw calls, edit\n"
    "                 blocks and values; the PNG shows the drawing over the rendered frame)\n"
    "  ofxhost params BUNDLE --input CLIP=FILE ... [--set-user NAME=VALUE ...] [--press NAME ...] [--print]\n"
    "                 (user edits and button presses in the order given; --print shows values and choices)\n"
    "options for every sub-command:\n"
    "  --plugin ID            the plug-in of a bundle that holds several (default: the first)\n"
    "  --host NAME            the host name plug-ins read (DaVinciResolve, com.autodesk.flame,\n"
    "                         uk.co.thefoundry.nuke, com.blackmagicdesign.Fusion or any text)\n"
    "  --host-label TEXT, --host-version X.Y.Z\n"
    "  --pages N, --page-rows R, --page-columns C\n"
    "  --overlays | --no-overlays, --custom-interact | --no-custom-interact\n"
    "  --cuda-render | --no-cuda-render, --cuda-stream | --no-cuda-stream,\n"
    "  --opencl-render | --no-opencl-render, --metal-render | --no-metal-render\n"
    "  --threads N            worker threads of the multi-thread suite (default: one per core)\n";

// Thrown for bad command lines. runCli turns it into exit code 2 with a pointer to the help text,
// while other failures exit with 1. It is caught before std::exception, from which it derives
// through std::runtime_error.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The parsed command line: argv[1] is the sub-command, and each other word is either positional or
// an option stored with its value, which is empty for flags.
struct Args {
    std::string command;
    std::vector<std::string> positional;
    // Only has() reads this; lookups that depend on order across keys use ordered instead.
    std::multimap<std::string, std::string> options;  // in order of appearance per key
    // Every option in command-line order, so repeated options and opposite flags can be settled by
    // position. last() and all() scan it.
    std::vector<std::pair<std::string, std::string>> ordered;

    bool has(const std::string& key) const { return options.count(key) > 0; }
    // The final occurrence wins: "--time 1 --time 2" yields "2". The optional is empty when the
    // option is absent.
    std::optional<std::string> last(const std::string& key) const {
        std::optional<std::string> value;
        for (const auto& [k, v] : ordered)
            if (k == key) value = v;
        return value;
    }
    // Every value of a repeatable option such as --input or --set, in command-line order.
    std::vector<std::string> all(const std::string& key) const {
        std::vector<std::string> values;
        for (const auto& [k, v] : ordered)
            if (k == key) values.push_back(v);
        return values;
    }
};

// Options that take a value, written either as "--time=3" or as "--time 3" with the value in the
// next word. parse rejects any other "--" word not listed here or in kFlagOptions.
const std::vector<std::string> kValueOptions = {
    "--plugin", "--host", "--host-label", "--host-version", "--pages", "--page-rows", "--page-columns",
    "--threads", "--context", "--input", "--output", "--set", "--time", "--render-scale", "--row-padding",
    "--output-depth", "--size", "--pen", "--key", "--pixel-scale", "--png", "--set-user", "--press"};
// Options that take no value. parse stores them with an empty value and rejects a form such as
// "--print=x".
const std::vector<std::string> kFlagOptions = {
    "--overlays", "--no-overlays", "--custom-interact", "--no-custom-interact", "--cuda-render", "--no-cuda-render",
    "--cuda-stream", "--no-cuda-stream", "--opencl-render", "--no-opencl-render", "--metal-render",
    "--no-metal-render", "--print"};

// A linear search, which is enough for the short option lists.
bool contains(const std::vector<std::string>& list, const std::string& s) {
    for (const auto& l : list)
        if (l == s) return true;
    return false;
}

// Throws UsageError when the sub-command is missing, an option is unknown, a flag carries a value
// or a value option is the last word. A word that does not start with "--", or is exactly "--", is
// kept as positional.
Args parse(int argc, char** argv) {
    Args args;
    if (argc < 2) throw UsageError("no sub-command given");
    args.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Only the first "=" splits the word, so "--set=gain=2" gives key "--set" and value
        // "gain=2".
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::string key = a;
            std::optional<std::string> value;
            const auto eq = a.find('=');
            if (eq != std::string::npos) {
                key = a.substr(0, eq);
                value = a.substr(eq + 1);
            }
            if (contains(kFlagOptions, key)) {
                if (value) throw UsageError("option " + key + " takes no value");
                value = "";
            } else if (contains(kValueOptions, key)) {
                if (!value) {
                    if (i + 1 >= argc) throw UsageError("option " + key + " needs a value");
                    // The next word is taken as the value even when it starts with "--", so
                    // "--output --time" stores "--time" as the output file.
                    value = argv[++i];
                }
            } else {
                throw UsageError("unknown option " + key);
            }
            args.options.emplace(key, *value);
            args.ordered.emplace_back(key, *value);
        } else {
            args.positional.push_back(a);
        }
    }
    return args;
}

// Converts with strtol in base 10 and requires the whole text to be used. "12" passes, while
// "12px" and out-of-range values throw. errno is cleared first because strtol sets it only on
// overflow and never resets it. Both bounds are inclusive.
long parseInteger(const std::string& option, const std::string& text, long min, long max) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The explicit empty check is needed because strtol on "" leaves end at the terminator, which
    // would otherwise pass the end test.
    if (text.empty() || *end != '\0' || errno != 0 || v < min || v > max)
        throw UsageError(option + " expects a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                         ", got '" + text + "'");
    return v;
}

// Works like parseInteger but for real numbers. isfinite rejects "inf" and "nan", which strtod
// accepts, and errno catches overflow such as "1e999".
double parseReal(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v))
        throw UsageError(option + " expects a number, got '" + text + "'");
    return v;
}

// Splits at the first 'x': "1920x1080" gives {1920, 1080}. "10x20x30" fails because "20x30" is not
// a whole number. Each side must lie in 1..65536.
std::pair<int, int> parseSize(const std::string& text) {
    const auto x = text.find('x');
    if (x == std::string::npos) throw UsageError("--size expects WIDTHxHEIGHT, got '" + text + "'");
    return {static_cast<int>(parseInteger("--size", text.substr(0, x), 1, 65536)),
            static_cast<int>(parseInteger("--size", text.substr(x + 1), 1, 65536))};
}

// Splits at the first "=": "Source=in.png" gives {"Source", "in.png"}. An empty name such as "=x"
// throws, but an empty value such as "gain=" is allowed.
std::pair<std::string, std::string> splitAssignment(const std::string& option, const std::string& text) {
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError(option + " expects NAME=VALUE, got '" + text + "'");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// Starts from what hostOptionsFor gives for --host, or for the default name when --host is absent.
// It then overrides only the fields whose options appear, range-checking each number through
// parseInteger.
HostOptions hostOptions(const Args& args) {
    HostOptions o = hostOptionsFor(args.last("--host").value_or(HostOptions{}.name));
    if (auto v = args.last("--host-label")) o.label = *v;
    if (auto v = args.last("--host-version")) {
        int parts[3] = {0, 0, 0};
        std::size_t start = 0;
        // Reads up to three dot-separated parts and leaves missing ones at 0: "1.2" gives {1, 2,
        // 0}. An empty part, as in "1..2", throws, as does any part that is not a whole number.
        for (int i = 0; i < 3 && start <= v->size(); ++i) {
            const auto dot = v->find('.', start);
            parts[i] = static_cast<int>(parseInteger("--host-version", v->substr(start, dot - start), 0, 1000000));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        o.version = {parts[0], parts[1], parts[2]};
        // The text is kept exactly as given, next to the numeric triple.
        o.versionLabel = *v;
    }
    if (auto v = args.last("--pages")) o.maxPages = static_cast<int>(parseInteger("--pages", *v, 0, 1000));
    if (auto v = args.last("--page-rows")) o.pageRows = static_cast<int>(parseInteger("--page-rows", *v, 0, 1000));
    if (auto v = args.last("--page-columns")) o.pageColumns = static_cast<int>(parseInteger("--page-columns", *v, 0, 1000));
    if (auto v = args.last("--threads")) o.threads = static_cast<unsigned>(parseInteger("--threads", *v, 1, 1024));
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

// Rejects any option the sub-command does not read. The host options and every flag are accepted
// for all sub-commands, so --print passes on render even though render never reads it.
void allowOnly(const Args& args, const std::vector<std::string>& extra) {
    static const std::vector<std::string> common = {
        "--plugin", "--host", "--host-label", "--host-version", "--pages", "--page-rows", "--page-columns", "--threads"};
    for (const auto& [key, value] : args.ordered) {
        if (contains(common, key) || contains(kFlagOptions, key) || contains(extra, key)) continue;
        throw UsageError("option " + key + " does not apply to '" + args.command + "'");
    }
}

using json = nlohmann::ordered_json;

// Prints indented by two spaces; ordered_json keeps keys in insertion order.
void printJson(const nlohmann::ordered_json& j) { std::cout << j.dump(2) << std::endl; }

// Loads and describes each plug-in of each bundle in turn, or only those matching --plugin, and
// prints all their summaries in one array.
int commandList(const Args& args) {
    allowOnly(args, {});
    if (args.positional.empty()) throw UsageError("list needs at least one BUNDLE");
    Host host(hostOptions(args));
    nlohmann::ordered_json plugins = nlohmann::ordered_json::array();
    for (const std::string& path : args.positional) {
        std::unique_ptr<Bundle> bundle = Bundle::open(path);
        const std::string wanted = args.last("--plugin").value_or("");
        for (OfxPlugin* plugin : bundle->plugins()) {
            // A plug-in without an identifier never matches a --plugin filter.
            if (!wanted.empty() && (!plugin->pluginIdentifier || wanted != plugin->pluginIdentifier)) continue;
            // One session per plug-in, described before its summary is taken.
            PluginSession session(host, *bundle, plugin);
            session.loadAndDescribe();
            plugins.push_back(pluginSummary(session, *bundle));
        }
        if (!wanted.empty() && plugins.empty()) bundle->find(wanted);  // throws the not-found error
    }
    printJson({{"plugins", plugins}});
    return 0;
}

// Describes one plug-in in one context: the session's default context, unless --context names
// another.
int commandDescribe(const Args& args) {
    allowOnly(args, {"--context"});
    if (args.positional.size() != 1) throw UsageError("describe needs exactly one BUNDLE");
    Host host(hostOptions(args));
    std::unique_ptr<Bundle> bundle = Bundle::open(args.positional[0]);
    PluginSession session(host, *bundle, bundle->find(args.last("--plugin").value_or("")));
    session.loadAndDescribe();
    std::string context = session.defaultContext();
    if (auto c = args.last("--context")) {
        context = ofxContextFromName(*c);
        // ofxContextFromName returns an empty string for names it does not know, and that is
        // reported here as a usage error.
        if (context.empty()) throw UsageError("unknown context '" + *c + "'");
    }
    printJson(describeContext(session, *bundle, session.describeInContext(context)));
    return 0;
}

// Every option is checked and converted before the Host is built and renderFrame runs, so a bad
// command line exits with code 2 before any rendering work.
int commandRender(const Args& args) {
    allowOnly(args, {"--context", "--input", "--output", "--set", "--time", "--render-scale", "--row-padding",
                     "--output-depth", "--size"});
    if (args.positional.size() != 1) throw UsageError("render needs exactly one BUNDLE");
    RenderRequest request;
    request.bundlePath = args.positional[0];
    request.pluginId = args.last("--plugin").value_or("");
    request.context = args.last("--context").value_or("");
    for (const std::string& in : args.all("--input")) request.inputs.push_back(splitAssignment("--input", in));
    for (const std::string& set : args.all("--set")) request.sets.push_back(splitAssignment("--set", set));
    const auto output = args.last("--output");
    // "--output=" gives an empty value, which counts as missing.
    if (!output || output->empty()) throw UsageError("render needs --output FILE");
    request.output = *output;
    if (auto v = args.last("--time")) request.time = parseReal("--time", *v);
    if (auto v = args.last("--render-scale")) request.renderScale = parseReal("--render-scale", *v);
    if (auto v = args.last("--row-padding"))
        request.rowPadding = static_cast<std::size_t>(parseInteger("--row-padding", *v, 0, 1 << 20));
    if (auto v = args.last("--output-depth")) {
        const auto depth = bitDepthFromName(*v);
        // bitDepthFromName yields an empty optional for names it does not know.
        if (!depth) throw UsageError("--output-depth expects byte, short, half or float, got '" + *v + "'");
        request.outputDepth = *depth;
    }
    if (auto v = args.last("--size")) request.size = parseSize(*v);
    Host host(hostOptions(args));
    printJson(renderFrame(host, request));
    return 0;
}

// A crashing plug-in takes the process down; say so in one line instead of dying silently.
void onFatalSignal(int signal) {
    // Names the action in progress when actionInProgress returns one. Only SIGABRT is installed
    // besides the four named signals, so the fallback text "abort" covers it.
    const char* action = actionInProgress();
    const char* what = signal == SIGSEGV ? "segmentation fault"
                       : signal == SIGBUS ? "bus error"
                       : signal == SIGFPE ? "arithmetic fault"
                       : signal == SIGILL ? "illegal instruction"
                                          : "abort";
    // snprintf cuts longer messages to 255 characters plus the terminator.
    char line[256];
    if (action) {
        std::snprintf(line, sizeof line, "ofxhost: the plug-in crashed (%s) during %s\n", what, action);
    } else {
        std::snprintf(line, sizeof line, "ofxhost: crashed (%s)\n", what);
    }
    // Writes straight to the stderr descriptor instead of std::cerr. The write result is ignored,
    // and _exit(1) then ends the process without running atexit handlers or flushing streams.
    ssize_t ignored = ::write(STDERR_FILENO, line, std::strlen(line));
    (void)ignored;
    ::_exit(1);
}

void installCrashReport() {
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    // The mask is empty and sa_flags stays 0 for all five signals.
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(signal, &action, nullptr);
    // Past a file size limit a write then fails with a reason instead of killing the tool.
    std::signal(SIGXFSZ, SIG_IGN);
}

// Library messages may carry several lines; the tool prints one.
std::string oneLine(std::string text) {
    // Line breaks become spaces and trailing spaces are dropped, so "bad\nvalue\n" becomes "bad
    // value".
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Fills the embedded RenderRequest as render does, but without the output options. It then adds
// the pixel scale, the PNG path and the pen and key events.
int commandOverlay(const Args& args) {
    allowOnly(args, {"--context", "--input", "--set", "--time", "--render-scale", "--size", "--pen", "--key",
                     "--pixel-scale", "--png"});
    if (args.positional.size() != 1) throw UsageError("overlay needs exactly one BUNDLE");
    OverlayModeRequest request;
    RenderRequest& render = request.render;
    render.bundlePath = args.positional[0];
    render.pluginId = args.last("--plugin").value_or("");
    render.context = args.last("--context").value_or("");
    for (const std::string& in : args.all("--input")) render.inputs.push_back(splitAssignment("--input", in));
    for (const std::string& set : args.all("--set")) render.sets.push_back(splitAssignment("--set", set));
    if (auto v = args.last("--time")) render.time = parseReal("--time", *v);
    if (auto v = args.last("--render-scale")) render.renderScale = parseReal("--render-scale", *v);
    if (auto v = args.last("--size")) render.size = parseSize(*v);
    if (auto v = args.last("--pixel-scale")) {
        const double scale = parseReal("--pixel-scale", *v);
        // One number sets both the x and the y scale.
        request.pixelScale = {scale, scale};
    }
    // Empty when --png is absent.
    request.png = args.last("--png").value_or("");
    // Pens and keys are replayed in the order given.
    try {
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

// Builds the render settings and an ordered list of user edits and button presses, then prints
// what runParamCommand returns.
int commandParams(const Args& args) {
    allowOnly(args, {"--context", "--input", "--time", "--size", "--set-user", "--press"});
    if (args.positional.size() != 1) throw UsageError("params needs exactly one BUNDLE");
    ParamCommandRequest request;
    RenderRequest& render = request.render;
    render.bundlePath = args.positional[0];
    render.pluginId = args.last("--plugin").value_or("");
    render.context = args.last("--context").value_or("");
    for (const std::string& in : args.all("--input")) render.inputs.push_back(splitAssignment("--input", in));
    if (auto v = args.last("--time")) render.time = parseReal("--time", *v);
    if (auto v = args.last("--size")) render.size = parseSize(*v);
    // Edits and presses run in the order given.
    for (const auto& [key, value] : args.ordered) {
        if (key == "--set-user") {
            const auto [name, text] = splitAssignment("--set-user", value);
            request.steps.push_back({ParamStep::Kind::SetUser, name, text});
        } else if (key == "--press") {
            // "--press=" yields an empty name, which is rejected here.
            if (value.empty()) throw UsageError("--press expects a parameter name");
            request.steps.push_back({ParamStep::Kind::Press, value, ""});
        } else if (key == "--print") {
            request.print = true;
        }
    }
    Host host(hostOptions(args));
    printJson(runParamCommand(host, request));
    return 0;
}

}  // namespace

// Dispatches on argv[1] and maps each failure to an exit code and a one-line message on stderr.
int runCli(int argc, char** argv) {
    // Installed before anything else, so a plug-in crash during any sub-command produces the
    // one-line report.
    installCrashReport();
    try {
        if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h" ||
                          std::string(argv[1]) == "help")) {
            std::cout << kUsage;
            return 0;
        }
        const Args args = parse(argc, argv);
        if (args.command == "list") return commandList(args);
        if (args.command == "describe") return commandDescribe(args);
        if (args.command == "render") return commandRender(args);
        if (args.command == "overlay") return commandOverlay(args);
        if (args.command == "params") return commandParams(args);
        // Reached only when no known sub-command name matched.
        throw UsageError("unknown sub-command '" + args.command + "'");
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
