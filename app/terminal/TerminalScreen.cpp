/*
 * Switches a terminal between its normal state and the key-reading, full-screen state, and does
 * the raw reads and writes on its two descriptors. enterKeyMode() and enterFullScreen() record
 * what they changed, and restore(), also run by the destructor, undoes both. Input left over from
 * an unfinished escape sequence waits in pending_, which readKeys() and readBytes() share.
 * readSecretLine() stands apart: it saves and restores the terminal settings itself.
 */
#include "app/terminal/TerminalScreen.h"

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace tandrel {
namespace {

// Switches to the alternate screen and hides the cursor; the other string undoes both in reverse
// order.
constexpr std::string_view enterAlternateScreen = "\x1b[?1049h\x1b[?25l";
constexpr std::string_view leaveAlternateScreen = "\x1b[?25h\x1b[?1049l";

// What a key that sends one byte means to the pager.
TerminalKey plainKey(char c) {
    switch (c) {
    case 'n':
    case 'N':
    case ' ':
        return TerminalKey::next;
    case 'p':
    case 'P':
        return TerminalKey::previous;
    case 'a':
    case 'A':
        return TerminalKey::autoAdvance;
    case 'r':
    case 'R':
        return TerminalKey::redo;
    case 'q':
    case 'Q':
        return TerminalKey::quit;
    case '\r':
    case '\n':
        return TerminalKey::enter;
    // Ctrl-C arrives as this byte, not as a signal, because enterKeyMode() turns ISIG off.
    case '\x03':
        return TerminalKey::interrupt;
    case 'c':
    case 'C':
        return TerminalKey::confirm;
    default:
        return TerminalKey::other;
    }
}

} // namespace

// Consumes complete keys from the front of `pending` and leaves an unfinished sequence there for
// the next read to complete. An ESC needs two more bytes before it is interpreted.
std::vector<TerminalKey> parseKeys(std::string& pending) {
    std::vector<TerminalKey> keys;
    std::size_t at = 0;
    while (at < pending.size()) {
        const char c = pending[at];
        if (c != '\x1b') {
            keys.push_back(plainKey(c));
            ++at;
            continue;
        }
        // ESC [ C and ESC O C are Right; ESC [ D and ESC O D are Left; other sequences end at
        // their final byte (0x40-0x7E).
        if (at + 2 >= pending.size())
            break;
        const char introducer = pending[at + 1];
        if (introducer != '[' && introducer != 'O') {
            keys.push_back(TerminalKey::other);
            // Drops just the ESC, so the byte after it is parsed as a key of its own.
            at += 1;
            continue;
        }
        // Skips parameter bytes to the final one: in ESC [ 1 ; 5 C the scan passes "1;5" and stops
        // at C, which counts as Right.
        std::size_t end = at + 2;
        while (end < pending.size() && !(pending[end] >= 0x40 && pending[end] <= 0x7E))
            ++end;
        if (end >= pending.size())
            break;
        const char final = pending[end];
        keys.push_back(final == 'C'   ? TerminalKey::next
                       : final == 'D' ? TerminalKey::previous
                                      : TerminalKey::other);
        at = end + 1;
    }
    pending.erase(0, at);
    return keys;
}

TerminalScreen::TerminalScreen(int inputFD, int outputFD)
    : inputFD_(inputFD), outputFD_(outputFD), inputIsTerminal_(::isatty(inputFD) == 1),
      outputIsTerminal_(::isatty(outputFD) == 1) {}

TerminalScreen::~TerminalScreen() {
    restore();
}

// No value when the output is not a terminal or reports a width of 0.
std::optional<TerminalScreen::Size> TerminalScreen::size() const {
    winsize window{};
    if (!outputIsTerminal_ || ::ioctl(outputFD_, TIOCGWINSZ, &window) != 0 || window.ws_col == 0)
        return std::nullopt;
    return Size{window.ws_col, window.ws_row};
}

// Does nothing when the input is not a terminal. A repeated call returns early too; otherwise it
// would save the altered settings as the ones to restore.
void TerminalScreen::enterKeyMode() {
    if (!inputIsTerminal_ || savedInput_)
        return;
    termios settings{};
    if (::tcgetattr(inputFD_, &settings) != 0)
        return;
    savedInput_ = settings;
    // Bytes arrive without waiting for Enter, are not echoed, and Ctrl-C is delivered as input.
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    // A read waits for at least one byte, with no timeout.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    ::tcsetattr(inputFD_, TCSANOW, &settings);
}

void TerminalScreen::enterFullScreen() {
    if (fullScreen_ || !outputIsTerminal_)
        return;
    fullScreen_ = true;
    write(enterAlternateScreen);
}

void TerminalScreen::leaveFullScreen() {
    if (!fullScreen_)
        return;
    fullScreen_ = false;
    write(leaveAlternateScreen);
}

// Can be called repeatedly: both halves clear their record once undone, so a later call writes
// nothing and the modes can be entered again.
void TerminalScreen::restore() {
    leaveFullScreen();
    if (savedInput_) {
        ::tcsetattr(inputFD_, TCSANOW, &*savedInput_);
        savedInput_.reset();
    }
}

// Continues after partial writes and interrupted calls. On another error the rest of the text is
// dropped without a report.
void TerminalScreen::write(std::string_view text) const {
    while (!text.empty()) {
        const ssize_t written = ::write(outputFD_, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Does a single read, so a longer paste stays in the descriptor for the next call. An interrupted
// or empty non-blocking read does not count as the end of input.
std::vector<TerminalKey> TerminalScreen::readKeys() {
    char buffer[64];
    const ssize_t count = ::read(inputFD_, buffer, sizeof buffer);
    if (count > 0)
        pending_.append(buffer, static_cast<std::size_t>(count));
    else if (count == 0 || (errno != EINTR && errno != EAGAIN))
        inputEnded_ = true;
    return parseKeys(pending_);
}

std::string TerminalScreen::readBytes() {
    // Bytes held back by parseKeys() were typed earlier, so they go first; taking them also keeps
    // readKeys() from seeing them again.
    std::string bytes = std::exchange(pending_, std::string());
    char buffer[256];
    const ssize_t count = ::read(inputFD_, buffer, sizeof buffer);
    if (count > 0)
        bytes.append(buffer, static_cast<std::size_t>(count));
    else if (count == 0 || (errno != EINTR && errno != EAGAIN))
        inputEnded_ = true;
    // The bytes may be a typed sign-in code; the returned string is the caller's to wipe.
    explicit_bzero(buffer, sizeof buffer);
    return bytes;
}

// Line editing stays as the terminal has it; only the echo changes. "abc" and Enter gives "abc",
// Enter alone gives an empty string, and end of input before any byte gives no value.
std::optional<std::string> TerminalScreen::readSecretLine() {
    std::optional<termios> saved;
    if (inputIsTerminal_) {
        termios settings{};
        if (::tcgetattr(inputFD_, &settings) == 0) {
            saved = settings;
            settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            settings.c_lflag |= ECHONL;
            ::tcsetattr(inputFD_, TCSANOW, &settings);
        }
    }
    std::string line;
    bool complete = false;
    bool newline = false;
    for (;;) {
        char c = 0;
        // Reads one byte at a time so that nothing after the line feed is taken from the
        // descriptor.
        const ssize_t count = ::read(inputFD_, &c, 1);
        if (count < 0) // interrupted by a signal (handlers are installed without SA_RESTART)
            break;
        if (count == 0) {
            // Piped input may lack a final line feed, so a non-empty last line is accepted.
            complete = !line.empty();
            break;
        }
        if (c == '\n') {
            complete = newline = true;
            break;
        }
        line.push_back(c);
    }
    // Reached from each way out of the loop, so an interrupted read also gets its echo back before
    // returning no value.
    if (saved)
        ::tcsetattr(inputFD_, TCSANOW, &*saved);
    // The terminal echoes only the line feed of Enter.
    if (inputIsTerminal_ && !newline)
        write("\n");
    if (!complete)
        return std::nullopt;
    return line;
}

} // namespace tandrel
