#pragma once

#include "kit/EscapeSequences.h"

#include <string>
#include <string_view>

// What is typed at the sign-in's "Code:" prompt, taken as text: escape sequences (arrows,
// bracketed-paste marks, focus reports, titles) are dropped whole even when split across
// reads, other control characters are dropped, and Backspace removes one character, not one
// byte. The text is a secret: it is wiped when taken and when this is destroyed.
namespace tandrel {

class CodeTyping {
public:
    enum class Event { none, entered, interrupted };

    CodeTyping() = default;
    ~CodeTyping();
    CodeTyping(const CodeTyping&) = delete;
    CodeTyping& operator=(const CodeTyping&) = delete;

    // Takes typed bytes up to Enter after some text (`entered`) or Ctrl-C or Ctrl-D
    // (`interrupted`); the
    // bytes after either are dropped.
    Event type(std::string_view bytes);
    // The text typed so far, which is then cleared.
    std::string take();

private:
    quotrix::EscapeSequenceFilter escapes_;
    std::string typed_;
};

} // namespace tandrel
