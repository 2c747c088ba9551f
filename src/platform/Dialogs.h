// Desktop dialogs (save/open file, message, yes/no question) behind an interface tests can replace.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct FileDialogRequest {
    std::string title;
    std::string defaultPath;            // a folder followed by '/', or a file
    std::vector<std::string> patterns;  // "*.xml"
    std::string filterDescription;      // "Preset files (*.xml)"
};

enum class MessageIcon { Info, Warning, Error, Question };

// "info", "warning", "error", "question"; anything else is Info.
MessageIcon messageIconFromName(const std::string& name);

class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    // The chosen path; nothing when the user cancelled or no dialog could be shown.
    virtual std::optional<std::string> saveFile(const FileDialogRequest& request) = 0;
    virtual std::optional<std::string> openFile(const FileDialogRequest& request) = 0;
    // A box with one OK button; false when it could not be shown.
    virtual bool message(const std::string& title, const std::string& text, MessageIcon icon) = 0;
    // True only when the user answered yes.
    virtual bool askYesNo(const std::string& title, const std::string& text, MessageIcon icon, bool defaultYes) = 0;
};

// Runs zenity, else kdialog, from an argument vector. Without a display or either program it answers
// "cancelled" at once and logs why, so a render node never waits on a window nobody can see.
class DesktopDialogs : public DialogProvider {
public:
    std::optional<std::string> saveFile(const FileDialogRequest& request) override;
    std::optional<std::string> openFile(const FileDialogRequest& request) override;
    bool message(const std::string& title, const std::string& text, MessageIcon icon) override;
    bool askYesNo(const std::string& title, const std::string& text, MessageIcon icon, bool defaultYes) override;

    // True when DISPLAY or WAYLAND_DISPLAY is set and not empty.
    static bool hasDisplay();

private:
    enum class Tool { None, Zenity, KDialog };
    struct Outcome {
        bool ran = false;
        int status = -1;
        std::string output;
    };
    // Picks the program for one request; logs and gives None when no dialog can be shown.
    Tool chooseTool(const char* what, std::string& program);
    Outcome run(const std::vector<std::string>& argv);
    std::optional<std::string> fileDialog(const FileDialogRequest& request, bool save);
};

// The provider the effect uses; DesktopDialogs unless one was installed.
std::shared_ptr<DialogProvider> getDialogProvider();
// Installs a provider (tests, scripted runs); nullptr restores the desktop one.
void setDialogProvider(std::shared_ptr<DialogProvider> provider);
