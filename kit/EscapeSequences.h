#pragma once

#include <string>
#include <string_view>

// The escape sequences of a terminal byte stream, as both a tool's output and typed input
// carry them.
namespace quotrix {

// Tells the text of a terminal byte stream from its escape sequences (CSI such as colours and
// arrows, OSC such as hyperlinks and titles, the other string sequences, SS2/SS3 and the
// two-byte ones), one byte at a time, so that a sequence split across reads stays whole.
class EscapeSequenceFilter {
public:
    // True when `c` is text, false when it belongs to an escape sequence.
    bool isText(char c);

private:
    enum class State { text, escape, controlSequence, string, stringEscape, singleShift };
    State state_ = State::text;
};

// `text` without its escape sequences.
std::string withoutEscapes(std::string_view text);

} // namespace quotrix
