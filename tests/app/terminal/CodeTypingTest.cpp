/*
 * Feeds CodeTyping the bytes of terminal reads, split in awkward places, and checks which event
 * ends the typing and what text is left. Each table row gets a fresh object, so no escape state
 * carries over between rows.
 */
#include "app/terminal/CodeTyping.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tandrel {
namespace {

// The code is what the user typed as text: no byte of an escape sequence, however the reads
// split it, and Backspace takes back whole characters.
TEST(CodeTyping, TakesTheTypedTextOnly) {
    using Event = CodeTyping::Event;
    struct Row {
        const char* name;
        std::vector<std::string> reads;
        Event event;
        std::string text;
    };
    // The split after ESC matters: "Ob" in the next read completes an SS3 sequence, so b is not
    // text. Interrupted rows still hand out what was typed before. Some literals are broken in two
    // because a C++ hex escape takes every hex digit that follows, so "\x07b" would be one
    // character.
    const Row rows[] = {
        {"plain", {"abc-123\r"}, Event::entered, "abc-123"},
        {"arrow keys in SS3 form", {"ab\x1bOD\x1bOAcd\r"}, Event::entered, "abcd"},
        {"arrow keys in CSI form", {"ab\x1b[D\x1b[1;5Ccd\n"}, Event::entered, "abcd"},
        {"bracketed paste split across reads",
         {"\x1b[20", "0~pasted", "\x1b", "[201~", "\r"},
         Event::entered,
         "pasted"},
        {"a title set with OSC",
         {"a\x1b]0;title\x07"
          "b\x1b]2;x\x1b\\c\r"},
         Event::entered,
         "abc"},
        {"an escape split right after ESC", {"a\x1b", "Ob\r"}, Event::entered, "a"},
        {"Backspace after a two-byte character", {"a\xc3\xa9\x7f\r"}, Event::entered, "a"},
        {"Backspace after a three-byte character",
         {"x\xe2\x82\xac", "\x7f\x7f", "y\r"},
         Event::entered,
         "y"},
        {"Backspace on nothing", {"\x7f\bq\r"}, Event::entered, "q"},
        {"other control characters",
         {"a\tb\x01"
          "c\r"},
         Event::entered,
         "abc"},
        {"Enter before anything", {"\r\n"}, Event::none, ""},
        {"Ctrl-C", {"abc\x03"}, Event::interrupted, "abc"},
        {"Ctrl-D", {"ab\x04"}, Event::interrupted, "ab"},
        {"not yet entered", {"abc"}, Event::none, "abc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CodeTyping typing;
        Event event = Event::none;
        // Reads stop at the first event other than none, so a row's later reads would not be
        // typed.
        for (const std::string& read : row.reads)
            if (event == Event::none)
                event = typing.type(read);
        EXPECT_EQ(event, row.event);
        EXPECT_EQ(typing.take(), row.text);
        EXPECT_EQ(typing.take(), "") << "taken once";
    }
}

} // namespace
} // namespace tandrel
