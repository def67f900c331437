#pragma once

#include "app/host/ProcessRunner.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
    };
    using Log = std::function<void(const char* code, const std::string& message)>;

    void setListener(Listener listener);

    // Sends `code` (surrounding spaces and line breaks dropped) and a line feed to the tool;
    // false when no sign-in runs or the code is empty.
    bool sendCode(std::string code);

    // The sign-in of one attempt starts with `input` as the tool's standard input; `log`
    // writes that attempt's diagnostic lines.
    void begin(std::shared_ptr<ProcessInput> input, Log log);
    // A piece of the tool's output, as it arrives.
    void observe(std::string_view output);
    void end();

    // The first https address on the sign-in hosts in `line`, with its terminal colouring
    // removed; nothing when there is none (any other address, credentials or a port in it).
    static std::optional<std::string> signInAddress(std::string_view line);

    // The tool's own last word on a failed sign-in: the last line of `output` that is neither
    // the address nor the code prompt, without escape or control characters, at most 200
    // bytes; nothing when there is none.
    static std::optional<std::string> toolMessage(std::string_view output);

private:
    void notify(const std::function<void()>& call);

    std::mutex mutex_;
    Listener listener_;
    std::shared_ptr<ProcessInput> input_;
    Log log_;
    // Output since the last complete line, bounded.
    std::string partialLine_;
    bool addressOffered_ = false;
    bool codeRequested_ = false;
};

} // namespace tandrel
