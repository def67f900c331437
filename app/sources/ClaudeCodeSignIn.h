#pragma once

#include "app/host/ProcessRunner.h"
#include "kit/EscapeSequences.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

// Carries a running `claude auth login` to whoever shows the attempt, for machines where the
// tool cannot open a browser: the sign-in address it prints (only an https address on the
// sign-in hosts), its request for a code, and the code going back to its standard input.
// One sign-in at a time. Thread-safe; the listener is called on the sign-in's thread, never
// under the relay's lock. The code is a secret: it is never logged and is wiped once sent.
namespace tandrel {

class SignInRelay {
public:
    // What the tool prints when it waits for a code on its standard input.
    static constexpr std::string_view codePrompt = "Paste code here";

    struct Listener {
        std::function<void(const std::string& address)> addressOffered;
        std::function<void()> codeRequested;
        // The sign-in has ended; an address or a code request shown is stale.
        std::function<void()> ended;
        // The attempt asks, with `text`, whether to go on; the answer comes through
        // `answer`, or the attempt is cancelled.
        std::function<void(const std::string& text)> questionAsked;
    };
    using Log = std::function<void(const char* code, const std::string& message)>;

    void setListener(Listener listener);

    // Asks whoever shows the attempt whether to go on, with `text`, and waits: true once
    // answered, false when `stop` comes first. True at once when nobody listens for questions.
    bool ask(const std::string& text, std::stop_token stop);
    // Goes on with the attempt that asked; nothing when none asks.
    void answer();

    // Sends `code` (surrounding spaces and line breaks dropped) and a line feed to the tool;
    // false when no sign-in runs or the code is empty.
    bool sendCode(std::string code);

    // The sign-in of one attempt starts with `input` as the tool's standard input; `log`
    // writes that attempt's diagnostic lines.
    void begin(std::shared_ptr<ProcessInput> input, Log log);
    // A piece of the tool's output, as it arrives. Work is linear in the output: each byte is
    // looked at once, and each line once more when it ends (at a line feed or a carriage
    // return).
    void observe(std::string_view output);
    void end();

    // The first https address on the sign-in hosts in `line`, with its terminal colouring
    // removed; nothing when there is none (any other address, credentials or a port in it).
    static std::optional<std::string> signInAddress(std::string_view line);

    // The tool's own last word on a failed sign-in: the last line of `output` that is neither
    // the address nor the code prompt, without escape or control characters, at most 200
    // bytes; nothing when there is none.
    static std::optional<std::string> toolMessage(std::string_view output);

    // Lines longer than this (escape sequences left out) are no sign-in address and are
    // refused whole, never cut: far beyond the tool's addresses of under 1 KiB.
    static constexpr std::size_t longestLine = 16 * 1024;

    // Whether this sign-in printed an address too long to show before any other address: the
    // sign-in cannot go on.
    bool refusedLongLine();

private:
    void notify(const std::function<void()>& call);

    std::mutex mutex_;
    // Wakes the attempt waiting for an answer.
    std::condition_variable_any answered_;
    bool asking_ = false;
    Listener listener_;
    std::shared_ptr<ProcessInput> input_;
    Log log_;
    quotrix::EscapeSequenceFilter escapes_;
    // The text of the line so far, up to `longestLine`.
    std::string line_;
    bool lineTooLong_ = false;
    // Whether the too long line began as an address.
    bool longLineIsAddress_ = false;
    // The last characters of the line, as long as the code prompt at most.
    std::string lineEnd_;
    bool addressOffered_ = false;
    bool codeRequested_ = false;
    bool refusedLongLine_ = false;
};

} // namespace tandrel
