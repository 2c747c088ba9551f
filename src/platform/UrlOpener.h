// Opens a web page in the desktop's browser through xdg-open, detached, never through a shell.
#pragma once

#include <string>

// True for http:// or https:// (any letter case) followed by a host, with no blanks or control bytes.
bool isOpenableUrl(const std::string& url);

// Starts `xdg-open URL` in its own session and returns at once; the host never waits for the browser.
// Refuses (false, with a log line) anything but an http(s) URL, and does nothing without a display.
bool openUrl(const std::string& url);
