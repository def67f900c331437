#include "app/sources/ClaudeCodeSignIn.h"

#include "kit/ServiceSettings.h"
#include "kit/URL.h"
#include "kit/UnicodeText.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tandrel {
namespace {

bool isAddressCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

std::optional<std::string> SignInRelay::signInAddress(std::string_view line) {
    const std::string plain = quotrix::withoutEscapes(line);
    for (std::size_t start = plain.find("https://"); start != std::string::npos;
         start = plain.find("https://", start + 1)) {
        std::size_t end = start;
        while (end < plain.size() && isAddressCharacter(plain[end]))
            ++end;
        const std::string address = plain.substr(start, end - start);
        // Only an address on one of Anthropic's sign-in hosts is relayed.
        const std::optional<std::string> host = quotrix::plainHTTPSHost(address);
        const auto& hosts = quotrix::ServiceSettings::anthropicSignInHosts;
        if (host && std::find(hosts.begin(), hosts.end(), *host) != hosts.end())
            return address;
    }
    return std::nullopt;
}

std::optional<std::string> SignInRelay::toolMessage(std::string_view output) {
    constexpr std::size_t longest = 200;
    const std::string plain = quotrix::withoutEscapes(output.substr(0, 64 * 1024));
    std::optional<std::string> last;
    std::size_t start = 0;
    while (start < plain.size()) {
        std::size_t end = plain.find('\n', start);
        if (end == std::string::npos)
            end = plain.size();
        std::string line = plain.substr(start, end - start);
        start = end + 1;
        // What follows the prompt on its line is the tool's answer to the code.
        if (const std::size_t prompt = line.find(codePrompt); prompt != std::string::npos) {
            const std::size_t mark = line.find('>', prompt);
            line = mark == std::string::npos ? std::string() : line.substr(mark + 1);
        }
        std::string kept;
        for (const char c : line)
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
                kept.push_back(c);
        kept = trimmed(kept);
        if (kept.empty() || kept.find("https://") != std::string::npos)
            continue;
        if (kept.size() > longest) {
            std::size_t cut = longest;
            while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80)
                --cut; // not inside a UTF-8 sequence
            kept = kept.substr(0, cut) + "\u2026";
        }
        last = kept;
    }
    return last;
}

void SignInRelay::setListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

bool SignInRelay::ask(const std::string& text, std::stop_token stop) {
    std::function<void(const std::string&)> asked;
    {
        std::lock_guard lock(mutex_);
        asked = listener_.questionAsked;
        asking_ = static_cast<bool>(asked);
    }
    if (!asked)
        return true;
    asked(text);
    std::unique_lock lock(mutex_);
    answered_.wait(lock, stop, [this] { return !asking_; });
    const bool goOn = !asking_;
    asking_ = false;
    return goOn;
}

void SignInRelay::answer() {
    {
        std::lock_guard lock(mutex_);
        asking_ = false;
    }
    answered_.notify_all();
}

bool SignInRelay::sendCode(std::string code) {
    std::string line = trimmed(code);
    explicit_bzero(code.data(), code.size());
    std::shared_ptr<ProcessInput> input;
    Log log;
    {
        std::lock_guard lock(mutex_);
        input = input_;
        log = log_;
    }
    if (!input || line.empty() || line.find_first_of("\r\n") != std::string::npos) {
        explicit_bzero(line.data(), line.size());
        return false;
    }
    line.push_back('\n');
    input->send(std::move(line));
    if (log)
        log("CC-20", "sign-in code sent");
    return true;
}

void SignInRelay::begin(std::shared_ptr<ProcessInput> input, Log log) {
    std::lock_guard lock(mutex_);
    input_ = std::move(input);
    log_ = std::move(log);
    escapes_ = {};
    line_.clear();
    lineTooLong_ = false;
    lineEnd_.clear();
    addressOffered_ = false;
    codeRequested_ = false;
    refusedLongLine_ = false;
}

void SignInRelay::observe(std::string_view output) {
    std::optional<std::string> address;
    bool refusedLine = false;
    bool asksForCode = false;
    Listener listener;
    Log log;
    {
        std::lock_guard lock(mutex_);
        if (!input_)
            return;
        for (const char c : output) {
            if (!escapes_.isText(c))
                continue;
            if (c == '\n' || c == '\r') {
                if (lineTooLong_)
                    refusedLine =
                        refusedLine || (longLineIsAddress_ && !addressOffered_ && !address);
                else if (!addressOffered_ && !address && !line_.empty())
                    address = signInAddress(line_);
                line_.clear();
                lineTooLong_ = false;
                lineEnd_.clear();
                continue;
            }
            if (line_.size() < longestLine) {
                line_.push_back(c);
            } else if (!lineTooLong_) {
                lineTooLong_ = true;
                longLineIsAddress_ = line_.find("https://") != std::string::npos;
                line_.clear();
            }
            lineEnd_.push_back(c);
            if (lineEnd_.size() > codePrompt.size())
                lineEnd_.erase(0, 1);
            if (!codeRequested_ && lineEnd_ == codePrompt)
                asksForCode = true;
        }
        addressOffered_ = addressOffered_ || address.has_value();
        codeRequested_ = codeRequested_ || asksForCode;
        refusedLongLine_ = refusedLongLine_ || refusedLine;
        listener = listener_;
        log = log_;
    }
    if (refusedLine && log)
        log("CC-24", "output line longer than " + std::to_string(longestLine / 1024) +
                         " KiB refused as a sign-in address");
    if (address) {
        const std::string_view rest = std::string_view(*address).substr(8);
        if (log)
            log("CC-19", "sign-in address offered: " +
                             std::string(rest.substr(0, rest.find_first_of("/?#"))));
        if (listener.addressOffered)
            listener.addressOffered(*address);
    }
    if (asksForCode && listener.codeRequested)
        listener.codeRequested();
}

bool SignInRelay::refusedLongLine() {
    std::lock_guard lock(mutex_);
    return refusedLongLine_;
}

void SignInRelay::end() {
    Listener listener;
    {
        std::lock_guard lock(mutex_);
        if (!input_)
            return;
        input_.reset();
        log_ = nullptr;
        line_.clear();
        lineEnd_.clear();
        listener = listener_;
    }
    if (listener.ended)
        listener.ended();
}

} // namespace tandrel
