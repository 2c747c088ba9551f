// Opens a web page or a page file in the desktop's browser through xdg-open, detached, never through a shell.
#pragma once

#include <functional>
#include <string>

// True for http:// or https:// (any letter case) followed by a host, with no blanks or control bytes.
bool isOpenableUrl(const std::string& url);

// Starts `xdg-open URL` in its own session and returns at once; the host never waits for the browser.
// Refuses (false, with a log line) anything but an http(s) URL, and does nothing without a display.
bool openUrl(const std::string& url);

// Opens a page file (an absolute path to an existing file) the same way, the path passed as one argument.
bool openLocalPage(const std::string& path);

// Replaces the launch step (tests, scripted runs): openUrl and openLocalPage still refuse what they refuse,
// then hand the address or path to this function instead of xdg-open. An empty function restores xdg-open.
void setUrlLauncher(std::function<bool(const std::string& url)> launcher);
