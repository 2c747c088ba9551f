// Preset flows through ofxhost and the shipped bundle, each run in its own temporary HOME: what an
// artist does with the preset controls, and what must never happen to their files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const std::string kOfxhost = TOVX_OFXHOST;
const std::string kBundle = TOVX_SHIPPED_BUNDLE;
const std::string kEffectFolder = "TOVX Velmoran Lens Blur v1.2";
const std::string kResolve = "DaVinciResolve";    // preset dropdowns, no pre-populated options
const std::string kFlame = "com.autodesk.flame";  // preset file dialogs

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

const std::string& inputImage() {
    static const std::string path = [] {
        const std::string p =
            (fs::temp_directory_path() / ("tovx_presets_e2e_" + std::to_string(::getpid()) + ".exr")).string();
        const std::string command = "'" + std::string(TOVX_NIGHT_LIGHTS) + "' '" + p + "' 16 16";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return p;
    }();
    return path;
}

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
    json doc;
};

struct RunOptions {
    bool display = false;     // DISPLAY set, fake zenity first on PATH
    long fileSizeLimit = -1;  // RLIMIT_FSIZE for the run, in bytes
};

// One temporary HOME, a folder for the fake dialog's records, and ofxhost runs against them.
class PresetFlow : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tovx_pflow_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        home_ = root_ / "home";
        dialogs_ = root_ / "dialogs";
        fs::create_directories(home_);
        fs::create_directories(dialogs_);
        fs::create_directories(root_ / "bin");
        fs::copy_file(TOVX_FAKE_ZENITY, root_ / "bin" / "zenity");
        fs::permissions(root_ / "bin" / "zenity", fs::perms::owner_all);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path userDir() const { return home_ / ".config/ruzadivizi/presets" / kEffectFolder; }

    // Runs ofxhost with the arguments, without a shell; stdout through a pipe so a file-size limit
    // spares it.
    ToolRun ofxhost(const std::vector<std::string>& args, const RunOptions& options = {}) {
        ToolRun run;
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return run;
        const fs::path errPath = root_ / "stderr.txt";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (errFd >= 0) ::dup2(errFd, STDERR_FILENO);
            ::setenv("HOME", home_.c_str(), 1);
            ::setenv("FAKE_ZENITY_DIR", dialogs_.c_str(), 1);
            const std::string path =
                (root_ / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
            ::setenv("PATH", path.c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            if (options.display)
                ::setenv("DISPLAY", ":99", 1);
            else
                ::unsetenv("DISPLAY");
            if (options.fileSizeLimit >= 0) {
                std::signal(SIGXFSZ, SIG_IGN);  // a refused write must fail, not kill the process
                struct rlimit limit {};
                limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(kOfxhost.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(kOfxhost.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<std::size_t>(n));
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.err = readFile(errPath);
        run.doc = json::parse(run.out, nullptr, false);
        return run;
    }

    // `params` on the host with the steps ("set:NAME=VALUE" or "press:NAME"), printing the values.
    ToolRun paramsRun(const std::string& host, const std::vector<std::string>& steps, const RunOptions& options = {}) {
        std::vector<std::string> args = {"params", kBundle, "--host", host, "--input", "Source=" + inputImage()};
        for (const std::string& step : steps) {
            const auto colon = step.find(':');
            args.push_back(step.substr(0, colon) == "press" ? "--press" : "--set-user");
            args.push_back(step.substr(colon + 1));
        }
        args.push_back("--print");
        return ofxhost(args, options);
    }

    json params(const std::string& host, const std::vector<std::string>& steps, const RunOptions& options = {}) {
        const ToolRun run = paramsRun(host, steps, options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(run.doc.is_discarded()) << run.out;
        return run.doc;
    }

    // The fake dialog's calls, in order, each as its argument list.
    std::vector<std::vector<std::string>> dialogCalls() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dialogs_))
            if (entry.path().filename().string().rfind("call.", 0) == 0) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        std::vector<std::vector<std::string>> calls;
        for (const fs::path& file : files) {
            const std::string bytes = readFile(file);
            std::vector<std::string> args;
            std::size_t start = 0;
            for (std::size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
                args.push_back(bytes.substr(start, nul - start));
            calls.push_back(args);
        }
        return calls;
    }

    void answerFileDialogs(const std::vector<std::string>& answers) {
        std::string text;
        for (const std::string& a : answers) text += a + "\n";
        writeFile(dialogs_ / "answers", text);
    }

    fs::path root_, home_, dialogs_;
};

// The effect's own parameters as ofxhost describes them: what a preset must carry.
struct EffectParam {
    std::string name;
    std::string type;
    json defaultValue;
    json min, max;
    std::size_t options = 0;
};

const std::vector<EffectParam>& effectParams() {
    static const std::vector<EffectParam> list = [] {
        std::vector<EffectParam> out;
        const std::string command = "'" + kOfxhost + "' describe '" + kBundle + "' --host " + kResolve;
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string text;
        char buffer[4096];
        for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
        if (pipe) ::pclose(pipe);
        const json doc = json::parse(text, nullptr, false);
        if (doc.is_discarded()) return out;
        static const std::set<std::string> notInPresets = {"preset_list", "factory_preset_list", "preset_name", "Blend",
                                                           "show_overlays"};
        for (const json& p : doc["parameters"]) {
            const std::string name = p["name"];
            if (!p.contains("default") || notInPresets.count(name) || name[0] == '_') continue;
            EffectParam e{name,
                          p["type"],
                          p["default"],
                          p.value("min", json()),
                          p.value("max", json()),
                          p.contains("options") ? p["options"].size() : 0};
            out.push_back(e);
        }
        return out;
    }();
    return list;
}

// A value for every effect parameter, away from its default; `fraction` picks where in the range.
std::vector<std::string> edits(double fraction) {
    std::vector<std::string> steps;
    auto pick = [fraction](double lo, double hi) { return lo + (hi - lo) * fraction; };
    auto text = [](double v) {
        std::ostringstream os;
        os.precision(17);
        os << v;
        return os.str();
    };
    for (const EffectParam& p : effectParams()) {
        std::string value;
        if (p.type == "double") {
            value = text(pick(p.min.get<double>(), p.max.get<double>()));
        } else if (p.type == "double2d") {
            value = text(pick(p.min[0].get<double>(), p.max[0].get<double>())) + "," +
                    text(pick(p.min[1].get<double>(), p.max[1].get<double>()) * 0.5 + p.min[1].get<double>() * 0.5);
        } else if (p.type == "int") {
            value = std::to_string(static_cast<int>(pick(p.min.get<double>(), p.max.get<double>())));
        } else if (p.type == "bool") {
            // Below half the default flipped, above it the default: two runs always differ.
            value = (p.defaultValue.get<bool>() != (fraction < 0.5)) ? "true" : "false";
        } else if (p.type == "choice") {
            value = std::to_string((p.defaultValue.get<int>() + 1 + static_cast<int>(fraction * 2)) % int(p.options));
        } else {
            continue;
        }
        steps.push_back("set:" + p.name + "=" + value);
    }
    return steps;
}

// Doubles agree to 10 significant digits; 2-D components to single precision.
void expectSameValues(const json& actual, const json& expected, const std::string& what) {
    for (const EffectParam& p : effectParams()) {
        SCOPED_TRACE(what + ": " + p.name);
        ASSERT_TRUE(actual.contains(p.name));
        const json& a = actual[p.name];
        const json& e = expected.contains(p.name) ? expected[p.name] : p.defaultValue;
        if (p.type == "double2d") {
            ASSERT_EQ(a.size(), 2u);
            for (int i = 0; i < 2; ++i)
                EXPECT_NEAR(a[i].get<double>(), e[i].get<double>(),
                            1e-6 * std::max(1.0, std::fabs(e[i].get<double>())));
        } else if (p.type == "double") {
            EXPECT_NEAR(a.get<double>(), e.get<double>(), 1e-9 * std::max(1.0, std::fabs(e.get<double>())));
        } else {
            EXPECT_EQ(a, e);
        }
    }
}

const std::string kMinimalPreset =
    "<?xml version=\"1.0\"?>\n<preset><meta><effect>TOVX Velmoran Lens Blur</effect><version>1</version></meta>"
    "<parameters><param name=\"blur_radius\" type=\"float\" value=\"12.5\"/></parameters></preset>\n";

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Save by name, change everything, pick the preset: every value returns. "Load Defaults" then
// restores every declared default and puts both dropdowns back on their header.
TEST_F(PresetFlow, SaveLoadAndDefaultsRestoreEveryValue) {
    ASSERT_FALSE(effectParams().empty());
    const json saved =
        params(kResolve, with(edits(0.3183098861837907), {"set:preset_name=look.xml", "press:save_preset"}));
    ASSERT_TRUE(fs::exists(userDir() / "look.xml"));  // a typed ".xml" is not doubled
    EXPECT_EQ(saved["choices"]["preset_list"]["options"],
              json({"Select from 1 preset", ">> Load Defaults <<", "look"}));
    EXPECT_EQ(saved["values"]["preset_list"], 2);

    const json loaded = params(kResolve, with(edits(0.7071067811865476), {"set:preset_list=2"}));
    expectSameValues(loaded["values"], saved["values"], "loaded");

    const json defaults = params(kResolve, with(edits(0.7071067811865476), {"set:preset_list=1"}));
    expectSameValues(defaults["values"], json::object(), "defaults");
    EXPECT_EQ(defaults["values"]["preset_list"], 0);
    EXPECT_EQ(defaults["values"]["factory_preset_list"], 0);
}

// Delete removes the selected user preset only (refused deletes are among the failed actions below).
TEST_F(PresetFlow, DeleteRemovesOnlyTheSelectedUserPreset) {
    writeFile(userDir() / "alpha.xml", kMinimalPreset);
    writeFile(userDir() / "beta.xml", kMinimalPreset);
    const json after = params(kResolve, {"set:preset_list=3", "press:delete_preset"});
    EXPECT_FALSE(fs::exists(userDir() / "beta.xml"));
    EXPECT_TRUE(fs::exists(userDir() / "alpha.xml"));
    EXPECT_EQ(after["choices"]["preset_list"]["options"],
              json({"Select from 1 preset", ">> Load Defaults <<", "alpha"}));

    const json factory = params(kResolve, {"set:preset_list=2", "set:factory_preset_list=1"});
    // The factory pick applied its values and stays shown; the user dropdown went back to its header.
    EXPECT_EQ(factory["values"]["factory_preset_list"], 1);
    EXPECT_EQ(factory["values"]["preset_list"], 0);
    EXPECT_NE(factory["values"]["blur_radius"].get<double>(), 12.5);
}

// Every preset action that fails by dropdown or button tells the artist through the host, and `params`
// fails with that message instead of printing values; no preset file changes.
TEST_F(PresetFlow, FailedActionsTellTheArtistAndFailTheCommand) {
    const std::string truncated = kMinimalPreset.substr(0, kMinimalPreset.size() / 2);
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        std::vector<std::string> steps;
        long fileSizeLimit;
        std::string failure;  // the step, then what the plug-in said (its new lines printed as spaces)
    };
    const std::string dir = userDir().string();
    const std::vector<Case> cases = {
        {"corrupt preset picked from the dropdown",
         {{"broken.xml", truncated}},
         {"set:preset_list=2"},
         -1,
         "--set-user preset_list=2 failed (the plug-in says: Load Preset: The file is not valid preset XML. " + dir +
             "/broken.xml)"},
        {"preset without values picked from the dropdown",
         {{"empty.xml", "<preset><parameters/></preset>"}},
         {"set:preset_list=2"},
         -1,
         "(the plug-in says: Load Preset: The preset contains no parameter values. " + dir + "/empty.xml)"},
        {"save without a name",
         {},
         {"press:save_preset"},
         -1,
         "--press save_preset failed (the plug-in says: Save Preset: No preset name specified - enter a name in "
         "'Preset Name' field)"},
        {"save under a name that leaves the folder",
         {},
         {"set:preset_name=../escape", "press:save_preset"},
         -1,
         "(the plug-in says: Save Preset: A preset name must not be only points or contain / or \\: ../escape)"},
        {"save over a preset when the disk refuses the write",
         {{"keep.xml", kMinimalPreset}},
         {"set:blur_radius=99", "set:preset_name=keep", "press:save_preset"},
         1024,
         "(the plug-in says: Save Preset: Could not write the preset file: " + dir + "/keep.xml)"},
        {"delete with no user preset selected",
         {{"alpha.xml", kMinimalPreset}},
         {"press:delete_preset"},
         -1,
         "(the plug-in says: Delete Preset: No user preset selected - choose a preset from 'My Presets' dropdown "
         "first)"},
        {"delete while a factory preset is selected",
         {{"alpha.xml", kMinimalPreset}},
         {"set:preset_list=2", "set:factory_preset_list=1", "press:delete_preset"},
         -1,
         "(the plug-in says: Delete Preset: Cannot delete factory presets - select a user preset to delete)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove_all(userDir(), ignored);
        for (const auto& [name, bytes] : c.files) writeFile(userDir() / name, bytes);
        RunOptions options;
        options.fileSizeLimit = c.fileSizeLimit;
        const ToolRun run = paramsRun(kResolve, c.steps, options);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(c.failure), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        std::map<std::string, std::string> after;
        if (fs::exists(userDir()))
            for (const auto& entry : fs::directory_iterator(userDir()))
                after[entry.path().filename().string()] = readFile(entry.path());
        EXPECT_EQ(after, c.files);
    }
}

// A hand-edited preset whose entries name the wrong type: each applies only where its value fits the
// parameter, so no text ("nan" least of all) reaches a number, and the fitting entries still apply.
TEST_F(PresetFlow, EntriesWhoseTypeDoesNotFitTheirParameterAreSkipped) {
    writeFile(userDir() / "mistyped.xml", "<preset><parameters>"
                                          "<param name=\"blur_radius\" type=\"string\" value=\"nan\"/>"
                                          "<param name=\"bokeh_power\" type=\"string\" value=\"12\"/>"
                                          "<param name=\"aperture_enable\" type=\"string\" value=\"true\"/>"
                                          "<param name=\"anamorphic\" type=\"float\" value=\"3\"/>"
                                          "<param name=\"optical_center\" type=\"bool\" value=\"true\"/>"
                                          "<param name=\"blade_count\" type=\"float\" value=\"7\"/>"
                                          "<param name=\"bokeh_contrast\" type=\"int\" value=\"100\"/>"
                                          "<param name=\"superq_exponent\" type=\"vec3\" value=\"1.5,0.5,9\"/>"
                                          "</parameters></preset>");
    const json before = params(kResolve, {});
    const json after = params(kResolve, {"set:preset_list=2"});
    for (const char* kept : {"blur_radius", "bokeh_power", "aperture_enable", "anamorphic", "optical_center"})
        EXPECT_EQ(after["values"][kept], before["values"][kept]) << kept;
    EXPECT_EQ(after["values"]["blade_count"], 7);
    EXPECT_EQ(after["values"]["bokeh_contrast"].get<double>(), 100.0);
    EXPECT_EQ(after["values"]["superq_exponent"], json({1.5, 0.5}));
}

// Names that would leave the preset folder are refused and write nothing anywhere.
TEST_F(PresetFlow, NamesThatLeaveThePresetFolderAreRefused) {
    for (const char* name : {"../escape", "sub/dir", "back\\slash", ".", "..", "...", "...xml"}) {
        const ToolRun refused = paramsRun(kResolve, {std::string("set:preset_name=") + name, "press:save_preset"});
        EXPECT_NE(refused.status, 0) << name;
    }
    params(kResolve, {"set:preset_name=fine", "press:save_preset"});
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
        if (entry.is_regular_file() && entry.path().extension() == ".xml") written.push_back(entry.path().string());
    EXPECT_EQ(written, std::vector<std::string>({(userDir() / "fine.xml").string()}));
}

// Saving over a preset when the disk refuses the write keeps the old file byte for byte, by name
// and through the save dialog.
TEST_F(PresetFlow, FailedOverwriteKeepsTheOldFile) {
    writeFile(userDir() / "keep.xml", kMinimalPreset);
    RunOptions limited;
    limited.fileSizeLimit = 1024;  // far smaller than a full preset
    EXPECT_NE(paramsRun(kResolve, {"set:blur_radius=99", "set:preset_name=keep", "press:save_preset"}, limited).status,
              0);
    EXPECT_EQ(readFile(userDir() / "keep.xml"), kMinimalPreset);

    limited.display = true;
    writeFile(dialogs_ / "yes", "");
    answerFileDialogs({(userDir() / "keep").string()});
    params(kFlame, {"set:blur_radius=99", "press:save_preset_file"}, limited);
    EXPECT_EQ(readFile(userDir() / "keep.xml"), kMinimalPreset);
    const auto calls = dialogCalls();
    ASSERT_EQ(calls.size(), 3u);  // save dialog, replace question, error message
    EXPECT_EQ(calls[2][0], "--error");
    EXPECT_EQ(calls[2][2], "--text=Could not write the preset file:\n" + (userDir() / "keep.xml").string());
    std::vector<std::string> leftovers;
    for (const auto& entry : fs::directory_iterator(userDir())) leftovers.push_back(entry.path().filename().string());
    EXPECT_EQ(leftovers, std::vector<std::string>({"keep.xml"}));
}

// Through the dialogs: save to a path of the artist's choosing, change things, load it back; a
// second save to the same name asks before replacing and keeps the file when declined.
TEST_F(PresetFlow, DialogSaveAndLoadRoundTrip) {
    RunOptions desktop;
    desktop.display = true;
    const fs::path chosen = root_ / "elsewhere" / "night look";
    answerFileDialogs({chosen.string()});
    const json saved = params(kFlame, with(edits(0.25), {"press:save_preset_file"}), desktop);
    const fs::path file = chosen.string() + ".xml";
    ASSERT_TRUE(fs::exists(file));
    const std::string bytes = readFile(file);

    answerFileDialogs({file.string(), chosen.string()});
    const json loaded =
        params(kFlame, with(edits(0.75), {"press:load_preset_file", "press:save_preset_file"}), desktop);
    expectSameValues(loaded["values"], saved["values"], "loaded");
    EXPECT_EQ(readFile(file), bytes);  // the replace question was answered no
    const auto calls = dialogCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3][0], "--question");
    EXPECT_EQ(calls[3][2], "--text=night look.xml already exists.\nReplace it?");
}

// Each malformed file, and a preset of another effect, is refused with its message and changes
// nothing: the values afterwards are those before the presses.
TEST_F(PresetFlow, DialogLoadRefusesBadFilesAndChangesNothing) {
    struct Case {
        const char* file;
        std::string bytes;
        std::string message;
    };
    const std::string notXml = "The file is not valid preset XML.";
    const std::string noValues = "The preset contains no parameter values.";
    const std::string full =
        "<?xml version=\"1.0\"?>\n<preset><meta><effect>TOVX Velmoran Lens Blur</effect></meta><parameters>"
        "<param name=\"blur_radius\" type=\"float\" value=\"3\"/></parameters></preset>\n";
    const std::vector<Case> cases = {
        {"not_xml.xml", "blur_radius = 3\n", notXml},
        {"wrong_root.xml",
         "<look><parameters><param name=\"blur_radius\" type=\"float\" value=\"3\"/></parameters></look>",
         "The file is XML but not a preset (no <preset> root)."},
        {"no_values.xml", "<preset><meta><effect>TOVX Velmoran Lens Blur</effect></meta><parameters/></preset>",
         noValues},
        {"truncated.xml", full.substr(0, full.size() / 2), notXml},
        {"bad_numbers.xml",
         "<preset><parameters><param name=\"blur_radius\" type=\"float\" value=\"lots\"/>"
         "<param name=\"blade_count\" type=\"int\" value=\"\"/><param name=\"anamorphic\" type=\"vec2\" value=\"2\"/>"
         "</parameters></preset>",
         noValues},
        {"unknown_types.xml",
         "<preset><parameters><param name=\"blur_radius\" type=\"matrix\" value=\"3\"/>"
         "<param name=\"blade_count\" value=\"4\"/></parameters></preset>",
         noValues},
        {"missing.xml", "", "The preset file could not be read."},
        {"other_effect.xml",
         "<preset><meta><effect>Some \"Other\" Blur</effect></meta><parameters>"
         "<param name=\"blur_radius\" type=\"float\" value=\"3\"/></parameters></preset>",
         "This preset was saved from Some Other Blur, not from TOVX Velmoran Lens Blur.\nNothing was applied."},
    };
    std::vector<std::string> answers;
    std::vector<std::string> steps = edits(0.4);
    const json before = params(kFlame, steps);
    for (const Case& c : cases) {
        const fs::path path = root_ / "files" / c.file;
        if (!c.bytes.empty()) writeFile(path, c.bytes);
        answers.push_back(path.string());
        steps.push_back("press:load_preset_file");
    }
    answerFileDialogs(answers);
    RunOptions desktop;
    desktop.display = true;
    const json after = params(kFlame, steps, desktop);
    expectSameValues(after["values"], before["values"], "after refused loads");

    const auto calls = dialogCalls();
    ASSERT_EQ(calls.size(), 2 * cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].file);
        const auto& box = calls[2 * i + 1];
        const bool otherEffect = i + 1 == cases.size();
        EXPECT_EQ(box[0], otherEffect ? "--warning" : "--error");
        EXPECT_EQ(box[1], "--title=Load Preset");
        EXPECT_EQ(box[2], "--text=" + cases[i].message + (otherEffect ? "" : "\n" + answers[i]));
    }
}

// Without a display the dialog buttons return at once: no dialog program runs, nothing is written.
TEST_F(PresetFlow, DialogButtonsWithoutDisplayDoNothing) {
    answerFileDialogs({(root_ / "never").string(), (root_ / "never").string()});
    const json values = params(kFlame, {"set:blur_radius=21", "press:save_preset_file", "press:load_preset_file"});
    EXPECT_EQ(values["values"]["blur_radius"], 21.0);
    EXPECT_TRUE(dialogCalls().empty());
    EXPECT_FALSE(fs::exists(root_ / "never.xml"));
}

// The factory dropdown per layout: on a dropdown host index 1 is the first factory preset and stays
// shown; on the file-dialog host index 1 is "Defaults", index 2 the first preset, and the dropdown
// returns to its header after either. A refresh keeps both selections while their entries exist.
TEST_F(PresetFlow, FactoryDropdownAndRefresh) {
    const std::string firstFactoryRadius = "40";  // anamorphic_oval, first in name order
    writeFile(userDir() / "alpha.xml", kMinimalPreset);
    const json dropdowns = params(kResolve, {"set:factory_preset_list=1", "press:refresh_presets"});
    EXPECT_EQ(dropdowns["values"]["blur_radius"], std::stod(firstFactoryRadius));
    EXPECT_EQ(dropdowns["values"]["factory_preset_list"], 1);
    EXPECT_EQ(dropdowns["choices"]["factory_preset_list"]["options"].size(), 7u);  // the header, six presets
    EXPECT_EQ(dropdowns["choices"]["preset_list"]["options"],
              json({"Select from 1 preset", ">> Load Defaults <<", "alpha"}));

    const json defaults = params(kFlame, with(edits(0.3), {"set:factory_preset_list=1"}));
    expectSameValues(defaults["values"], json::object(), "file-dialog defaults");
    EXPECT_EQ(defaults["values"]["factory_preset_list"], 0);

    const json first = params(kFlame, {"set:factory_preset_list=2"});
    EXPECT_EQ(first["values"]["blur_radius"], std::stod(firstFactoryRadius));
    EXPECT_EQ(first["values"]["factory_preset_list"], 0);
}
