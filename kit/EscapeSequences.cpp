/*
 * Sorts a terminal byte stream into text and escape sequences with a small state machine. Each
 * byte is judged by the state it arrives in, and that state outlives the call, so one filter
 * serves one stream, fed in order. `withoutEscapes` starts a new filter each time, so a sequence
 * cut off at the end of its text is dropped.
 */
#include "kit/EscapeSequences.h"

namespace quotrix {

bool EscapeSequenceFilter::isText(char c) {
    constexpr char escape = '\x1b';
    switch (state_) {
    case State::text:
        if (c != escape)
            return true;
        state_ = State::escape;
        return false;
    case State::escape:
        if (c == '[')
            state_ = State::controlSequence;
        else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_')
            state_ = State::string;
        else if (c == 'N' || c == 'O')
            state_ = State::singleShift;
        else if (c != escape)
            state_ = State::text;
        return false;
    case State::controlSequence:
        // In ESC [ 3 1 m the digits lie below 0x40, so only the "m" ends the sequence.
        if (c >= 0x40 && c <= 0x7e)
            state_ = State::text;
        return false;
    case State::string:
        if (c == '\x07')
            state_ = State::text;
        else if (c == escape)
            state_ = State::stringEscape;
        return false;
    case State::stringEscape:
        // ESC and a backslash end the string together; after another ESC the backslash may still
        // come.
        state_ = c == '\\' ? State::text : c == escape ? State::stringEscape : State::string;
        return false;
    case State::singleShift:
        state_ = State::text;
        return false;
    }
    return true;
}

std::string withoutEscapes(std::string_view text) {
    EscapeSequenceFilter filter;
    std::string plain;
    plain.reserve(text.size());
    for (const char c : text)
        if (filter.isText(c))
            plain.push_back(c);
    return plain;
}

} // namespace quotrix
