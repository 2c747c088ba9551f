// A DialogProvider that answers from a script and records every request, for tests and batch runs.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dialogs.h"

class ScriptedDialogs : public DialogProvider {
public:
    struct Call {
        std::string kind;  // "save", "open", "message", "question"
        std::string title;
        std::string text;  // message text, or the default path of a file dialog
        MessageIcon icon = MessageIcon::Info;
        bool defaultYes = false;
    };

    // Answers are used in order; with none left, file dialogs cancel, questions say no and messages show.
    std::deque<std::optional<std::string>> fileAnswers;
    std::deque<bool> questionAnswers;
    bool messagesShown = true;
    std::vector<Call> calls;

    std::optional<std::string> saveFile(const FileDialogRequest& request) override { return nextFile("save", request); }
    std::optional<std::string> openFile(const FileDialogRequest& request) override { return nextFile("open", request); }
    bool message(const std::string& title, const std::string& text, MessageIcon icon) override {
        calls.push_back({"message", title, text, icon, false});
        return messagesShown;
    }
    bool askYesNo(const std::string& title, const std::string& text, MessageIcon icon, bool defaultYes) override {
        calls.push_back({"question", title, text, icon, defaultYes});
        if (questionAnswers.empty()) return false;
        bool answer = questionAnswers.front();
        questionAnswers.pop_front();
        return answer;
    }

private:
    std::optional<std::string> nextFile(const char* kind, const FileDialogRequest& request) {
        calls.push_back({kind, request.title, request.defaultPath, MessageIcon::Info, false});
        if (fileAnswers.empty()) return std::nullopt;
        std::optional<std::string> answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }
};
