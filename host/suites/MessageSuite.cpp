// The message suite, versions 1 and 2: messages a plug-in posts, recorded and printed.
#include "host/suites/SuiteSupport.h"

namespace ofxhost {

namespace {

// The text is built in two passes. The first pass measures the length using a copy of args,
// because a va_list consumed by vsnprintf can't be reused. The second pass writes into a buffer
// one byte larger for the terminator, which is then trimmed. For example, "%d items" with 12 gives
// n=8, a 9-byte buffer, and a final size of 8. A null format, empty output or an encoding error
// gives "".
std::string formatMessage(const char* format, va_list args) {
    if (!format) return "";
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return "";
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

OfxStatus post(const char* type, const char* id, const char* format, va_list args, bool persistent) {
    Host* host = Host::current();
    // Without a current host the message is dropped and kOfxStatFailed is returned.
    if (!host) return kOfxStatFailed;
    HostMessage m;
    m.type = type ? type : "";
    m.id = id ? id : "";
    m.text = formatMessage(format, args);
    m.persistent = persistent;
    host->postMessage(m);
    // Questions are answered yes: there is nobody to ask.
    return m.type == kOfxMessageQuestion ? kOfxStatReplyYes : kOfxStatOK;
}

OfxStatus message(void*, const char* messageType, const char* messageId, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const OfxStatus s = post(messageType, messageId, format, args, false);
    va_end(args);
    return s;
}

OfxStatus setPersistentMessage(void*, const char* messageType, const char* messageId, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const OfxStatus s = post(messageType, messageId, format, args, true);
    va_end(args);
    // A persistent question still counts as answered yes by post, but its reply is reported to the
    // caller as plain kOfxStatOK.
    return s == kOfxStatReplyYes ? kOfxStatOK : s;
}

OfxStatus clearPersistentMessage(void*) {
    // Succeeds even when there is no current host.
    if (Host* host = Host::current()) host->clearPersistentMessage();
    return kOfxStatOK;
}

}  // namespace

// Version 1 shares the same message function as version 2.
extern const OfxMessageSuiteV1 kMessageSuiteV1 = {message};
extern const OfxMessageSuiteV2 kMessageSuiteV2 = {message, setPersistentMessage, clearPersistentMessage};

}  // namespace ofxhost
