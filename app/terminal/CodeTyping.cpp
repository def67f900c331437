/*
 * Builds up typed text byte by byte: type() passes each byte through an escape filter that lives
 * as long as the object, edits typed_ and reports Enter or an interruption, leaving the text for
 * take() to hand over.
 */
#include "app/terminal/CodeTyping.h"

#include <cstring>
#include <utility>

namespace tandrel {

CodeTyping::~CodeTyping() {
    explicit_bzero(typed_.data(), typed_.size());
}

CodeTyping::Event CodeTyping::type(std::string_view bytes) {
    for (const char c : bytes) {
        if (!escapes_.isText(c))
            continue;
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\x03' || c == '\x04') // Ctrl-C, or Ctrl-D as at any prompt
            return Event::interrupted;
        // Enter before any text matches no branch and is dropped, so `entered` means that typed_
        // is not empty.
        if ((c == '\r' || c == '\n') && !typed_.empty())
            return Event::entered;
        if (c == '\x7f' || c == '\b') {
            // A character's continuation bytes, then its first byte.
            while (!typed_.empty() && (static_cast<unsigned char>(typed_.back()) & 0xc0) == 0x80)
                typed_.pop_back();
            if (!typed_.empty())
                typed_.pop_back();
        } else if (byte >= 0x20) {
            typed_.push_back(c);
        }
    }
    return Event::none;
}

std::string CodeTyping::take() {
    std::string text = std::move(typed_);
    typed_.clear();
    return text;
}

} // namespace tandrel
