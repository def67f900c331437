#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <termios.h>
#include <vector>

// The controlling terminal of a terminal command: raw key input, the window size, and
// writing. Keeps the terminal's original settings and puts them back when it goes away.
namespace tandrel {

enum class TerminalKey {
    next,
    previous,
    autoAdvance,
    redo,
    quit,
    enter,
    confirm,
    interrupt,
    other
};

class TerminalScreen {
public:
    struct Size {
        int columns = 0;
        int rows = 0;
    };
    // Stands for the size of an output that is not a terminal: nothing is cut or wrapped.
    static constexpr Size unbounded{1 << 16, 1 << 16};

    TerminalScreen(int inputFD, int outputFD);
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    int inputFD() const { return inputFD_; }
    bool inputIsTerminal() const { return inputIsTerminal_; }
    bool outputIsTerminal() const { return outputIsTerminal_; }
    // No value when the output is not a terminal.
    std::optional<Size> size() const;

    // Keys are read one by one without echo. Ctrl-C arrives as a key rather than as SIGINT, so
    // that it reaches this program only and not the tools it runs in the same process group.
    void enterKeyMode();
    // The alternate screen without a cursor, left again by `leaveFullScreen` or on destruction.
    void enterFullScreen();
    void leaveFullScreen();
    // Puts every changed setting back; safe to call more than once.
    void restore();

    void write(std::string_view text) const;

    // Reads what is waiting on the input and returns the keys in it.
    std::vector<TerminalKey> readKeys();
    // Reads what is waiting on the input as it is, for typed or pasted text in key mode.
    std::string readBytes();
    // The input has ended (a closed pipe or a hung-up terminal).
    bool inputEnded() const { return inputEnded_; }
    // Reads one line without echo (the terminal's line editing still works); no value at the
    // end of the input or when a signal interrupted the read. At a terminal, whatever comes next
    // starts on a fresh line, also after Ctrl-D or Ctrl-C.
    std::optional<std::string> readSecretLine();

private:
    int inputFD_;
    int outputFD_;
    bool inputIsTerminal_;
    bool outputIsTerminal_;
    bool fullScreen_ = false;
    bool inputEnded_ = false;
    std::optional<termios> savedInput_; // the settings before `enterKeyMode`
    std::string pending_;               // bytes of an escape sequence not yet complete
};

// Parses key bytes: Right arrow, n or space, Left arrow or p, a, r, q, Return, Ctrl-C; an
// incomplete escape sequence at the end stays in `pending`.
std::vector<TerminalKey> parseKeys(std::string& pending);

} // namespace tandrel
