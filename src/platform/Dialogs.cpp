// DesktopDialogs: zenity or kdialog started through ChildProcess, never through a shell.
#include "platform/Dialogs.h"

#include <cstdlib>
#include <mutex>

#include "log/Logger.h"
#include "platform/ChildProcess.h"

// Exact, case-sensitive names: "Warning" gives Info.
MessageIcon messageIconFromName(const std::string& name) {
    if (name == "warning") return MessageIcon::Warning;
    if (name == "error") return MessageIcon::Error;
    if (name == "question") return MessageIcon::Question;
    return MessageIcon::Info;
}

// A variable set to an empty string counts as unset.
bool DesktopDialogs::hasDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// zenity is preferred when both are installed; program receives the full path found.
DesktopDialogs::Tool DesktopDialogs::chooseTool(const char* what, std::string& program) {
    if (!hasDisplay()) {
        Logger::getInstance().logMessage(
            LOG_INFO, "%s dialog not shown: no display (DISPLAY and WAYLAND_DISPLAY are unset) - treated as cancelled",
            what);
        return Tool::None;
    }
    program = findExecutable("zenity");
    if (!program.empty()) return Tool::Zenity;
    program = findExecutable("kdialog");
    if (!program.empty()) return Tool::KDialog;
    Logger::getInstance().logMessage(
        LOG_ERROR, "%s dialog not shown: neither zenity nor kdialog is on PATH - treated as cancelled", what);
    return Tool::None;
}

// Standard error is discarded so toolkit warnings cannot mix into the path read from standard
// output, and the child gets the environment without the host's library paths. ran is true only
// for an exit status below 128, so a death by signal (128 + signal) or a failed start (-1) counts
// as not shown.
DesktopDialogs::Outcome DesktopDialogs::run(const std::vector<std::string>& argv) {
    Outcome outcome;
    ChildProcess child;
    std::string error;
    std::vector<std::string> environment = desktopEnvironment();
    if (!child.start(argv, ChildProcess::StderrMode::Discard, &error, &environment)) {
        Logger::getInstance().logMessage(LOG_ERROR, "Dialog could not be started: %s", error.c_str());
        return outcome;
    }
    // Output is read to its end before the child is reaped.
    outcome.output = child.readAll();
    outcome.status = child.wait();
    outcome.ran = outcome.status >= 0 && outcome.status < 128;
    return outcome;
}

namespace {

// Removes one trailing "\n", then one "\r": "a\r\n" becomes "a"; inner newlines stay.
std::string stripFinalNewline(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// {"*.xml", "*.txt"} becomes "*.xml *.txt".
std::string joinPatterns(const std::vector<std::string>& patterns) {
    std::string out;
    for (const std::string& p : patterns) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

}  // namespace

std::optional<std::string> DesktopDialogs::fileDialog(const FileDialogRequest& request, bool save) {
    std::string program;
    Tool tool = chooseTool(save ? "Save-file" : "Open-file", program);
    if (tool == Tool::None) return std::nullopt;

    std::vector<std::string> argv{program};
    std::string patterns = joinPatterns(request.patterns);
    if (tool == Tool::Zenity) {
        argv.push_back("--file-selection");
        if (save) {
            argv.push_back("--save");
            // zenity before 3.91 overwrites silently without it; later versions always ask.
            argv.push_back("--confirm-overwrite");
        }
        argv.push_back("--title=" + request.title);
        if (!request.defaultPath.empty()) argv.push_back("--filename=" + request.defaultPath);
        if (!patterns.empty()) {
            std::string name = request.filterDescription.empty() ? patterns : request.filterDescription;
            // zenity's filter form is "Name | patterns", with the patterns as the name when no
            // description is given.
            argv.push_back("--file-filter=" + name + " | " + patterns);
        }
    } else {
        argv.push_back("--title");
        argv.push_back(request.title);
        argv.push_back(save ? "--getsavefilename" : "--getopenfilename");
        // kdialog takes the starting place as a positional argument, "." when none is given.
        argv.push_back(request.defaultPath.empty() ? "." : request.defaultPath);
        if (!patterns.empty()) {
            std::string filter = request.filterDescription;
            if (filter.empty()) filter = patterns;
            // Parentheses are added only when the description has none: "Presets" becomes "Presets
            // (*.xml)", while "Preset files (*.xml)" stays as written.
            if (filter.find('(') == std::string::npos) filter += " (" + patterns + ")";
            argv.push_back(filter);
        }
    }
    Outcome outcome = run(argv);
    // A nonzero status or empty output is treated as cancelled.
    if (!outcome.ran || outcome.status != 0) return std::nullopt;
    std::string path = stripFinalNewline(outcome.output);
    if (path.empty()) return std::nullopt;
    return path;
}

std::optional<std::string> DesktopDialogs::saveFile(const FileDialogRequest& request) {
    return fileDialog(request, true);
}

std::optional<std::string> DesktopDialogs::openFile(const FileDialogRequest& request) {
    return fileDialog(request, false);
}

bool DesktopDialogs::message(const std::string& title, const std::string& text, MessageIcon icon) {
    std::string program;
    Tool tool = chooseTool("Message", program);
    if (tool == Tool::None) return false;
    std::vector<std::string> argv{program};
    if (tool == Tool::Zenity) {
        // Question and Info both show the info box.
        const char* kind = icon == MessageIcon::Error     ? "--error"
                           : icon == MessageIcon::Warning ? "--warning"
                                                          : "--info";
        // --no-markup: file names and texts like "<preset>" are shown as written.
        argv.insert(argv.end(), {kind, "--title=" + title, "--text=" + text, "--no-markup"});
    } else {
        // kdialog's --sorry box is used for warnings.
        const char* kind = icon == MessageIcon::Error     ? "--error"
                           : icon == MessageIcon::Warning ? "--sorry"
                                                          : "--msgbox";
        argv.insert(argv.end(), {"--title", title, kind, text});
    }
    // Only whether the box was shown and closed normally; its status is ignored.
    return run(argv).ran;
}

bool DesktopDialogs::askYesNo(const std::string& title, const std::string& text, MessageIcon icon, bool defaultYes) {
    std::string program;
    Tool tool = chooseTool("Question", program);
    if (tool == Tool::None) return false;
    std::vector<std::string> argv{program};
    if (tool == Tool::Zenity) {
        argv.insert(argv.end(), {"--question", "--title=" + title, "--text=" + text, "--no-markup"});
        // --default-cancel makes No the default button.
        if (!defaultYes) argv.push_back("--default-cancel");
    } else {
        // kdialog is given no default button, so defaultYes has no effect there; only Warning
        // picks the warning variant.
        argv.insert(argv.end(), {"--title", title, icon == MessageIcon::Warning ? "--warningyesno" : "--yesno", text});
    }
    Outcome outcome = run(argv);
    return outcome.ran && outcome.status == 0;
}

namespace {
// Guards installedProvider for getDialogProvider and setDialogProvider.
std::mutex providerMutex;
std::shared_ptr<DialogProvider> installedProvider;
}  // namespace

// Created on first use; a caller holding the returned pointer keeps its provider even if another
// is installed meanwhile.
std::shared_ptr<DialogProvider> getDialogProvider() {
    std::lock_guard<std::mutex> lock(providerMutex);
    if (!installedProvider) installedProvider = std::make_shared<DesktopDialogs>();
    return installedProvider;
}

void setDialogProvider(std::shared_ptr<DialogProvider> provider) {
    std::lock_guard<std::mutex> lock(providerMutex);
    // A nullptr here makes the next getDialogProvider create a fresh DesktopDialogs.
    installedProvider = std::move(provider);
}
