#include "app/sources/ClaudeCodeSignIn.h"

#include "app/host/PairingDiagnostics.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Secrets.h"

#include <gtest/gtest.h>

namespace tandrel::test {
namespace {

TEST(SignInRelay, OffersOnlyHttpsAddressesOnTheSignInHosts) {
    struct Row {
        const char* line;
        std::optional<std::string> address;
    };
    const Row rows[] = {
        {.line = "https://claude.ai/oauth/authorize?code=true&state=abc",
         .address = "https://claude.ai/oauth/authorize?code=true&state=abc"},
        {.line = "  \x1b[4mhttps://claude.com/cai/oauth/authorize?x=1\x1b[0m\r",
         .address = "https://claude.com/cai/oauth/authorize?x=1"},
        {.line = "visit https://platform.claude.com/oauth then",
         .address = "https://platform.claude.com/oauth"},
        {.line = "https://CONSOLE.anthropic.com/login",
         .address = "https://CONSOLE.anthropic.com/login"},
        {.line = "http://claude.ai/oauth/authorize", .address = std::nullopt},
        {.line = "https://claude.ai.example.com/oauth", .address = std::nullopt},
        {.line = "https://evil.example/?next=https://claude.ai/", .address = "https://claude.ai/"},
        {.line = "https://user@claude.ai/oauth", .address = std::nullopt},
        {.line = "https://claude.ai:8443/oauth", .address = std::nullopt},
        {.line = "https://example.com/claude.ai", .address = std::nullopt},
        {.line = "Opening browser to sign in…", .address = std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SignInRelay::signInAddress(row.line), row.address) << row.line;
}

TEST(SignInRelay, RelaysAddressAndPromptAndSendsTheCodeOnce) {
    LogRecorder log;
    SignInRelay relay;
    std::vector<std::string> addresses;
    int codeRequests = 0;
    int ends = 0;
    relay.setListener({.addressOffered = [&](const std::string& a) { addresses.push_back(a); },
                       .codeRequested = [&] { ++codeRequests; },
                       .ended = [&] { ++ends; },
                       .questionAsked = {}});
    EXPECT_FALSE(relay.sendCode("early")) << "no sign-in runs yet";

    auto input = std::make_shared<ProcessInput>();
    relay.begin(input, [](const char* code, const std::string& message) {
        PairingDiagnostics::log("1A2B3C4D", code, message);
    });
    const std::string address =
        "https://claude.ai/oauth/authorize?state=" + secret("relay-state-5e21");
    // Output arrives in pieces that split the address and the prompt.
    for (const std::string& piece :
         {std::string("Opening browser to sign in…\nIf the browser didn't open, visit:\n"),
          address.substr(0, 20), address.substr(20) + "\n", std::string("Paste code here "),
          std::string("if prompted > ")})
        relay.observe(piece);
    relay.observe("\n" + address + "\nPaste code here if prompted > ");
    EXPECT_EQ(addresses, std::vector<std::string>{address}) << "offered once";
    EXPECT_EQ(codeRequests, 1);

    const std::string code = secret("relay-code-77f0");
    EXPECT_FALSE(relay.sendCode(" \n")) << "an empty code is not sent";
    EXPECT_TRUE(relay.sendCode("  " + code + "\r\n"));
    EXPECT_EQ(input->take(), code + "\n");
    relay.end();
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(relay.sendCode(code)) << "the sign-in has ended";

    // The lines name the host only: never the address's query or the code.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"sign-in address offered: claude.ai",
                                                        "sign-in code sent"}));
    EXPECT_EQ(log.codes(), (std::vector<std::string>{"CC-19", "CC-20"}));
}

// What the tool really prints: spinners redrawn with carriage returns, long addresses, a
// prompt with no address, escape sequences split across reads. Each row's output arrives in
// the pieces given.
TEST(SignInRelay, ReadsTheAddressAndThePromptFromRealOutput) {
    const std::string prompt = "Paste code here if prompted > ";
    std::string spinner;
    while (spinner.size() < 10 * 1024)
        spinner += "\r\x1b[2K\u280b Waiting for the browser\u2026 ";
    const std::string longAddress =
        "https://claude.ai/oauth/authorize?state=" + std::string(9 * 1024, 'a');
    const std::string tooLong =
        "https://claude.ai/oauth/authorize?state=" + std::string(SignInRelay::longestLine, 'b');
    std::string noBreak;
    while (noBreak.size() < 4 * 1024 * 1024)
        noBreak += "\x1b[1m.\x1b[0m";
    struct Row {
        const char* name;
        std::vector<std::string> pieces;
        std::optional<std::string> address;
        bool codeRequested;
        std::vector<std::string> codes;
    };
    const Row rows[] = {
        {.name = "a 10 KiB spinner without a line feed, then the prompt",
         .pieces = {"Opening browser to sign in\u2026", spinner, "\r" + prompt},
         .address = std::nullopt,
         .codeRequested = true,
         .codes = {}},
        {.name = "a 9 KiB address, kept whole",
         .pieces = {"visit:\n", longAddress.substr(0, 5000), longAddress.substr(5000) + "\r\n",
                    prompt},
         .address = longAddress,
         .codeRequested = true,
         .codes = {"CC-19"}},
        {.name = "an address past the bound, refused rather than cut",
         .pieces = {tooLong + "\n", prompt},
         .address = std::nullopt,
         .codeRequested = true,
         .codes = {"CC-24"}},
        {.name = "a prompt with no address",
         .pieces = {"Opening browser to sign in\u2026\n", prompt},
         .address = std::nullopt,
         .codeRequested = true,
         .codes = {}},
        {.name = "a line ended by a carriage return",
         .pieces = {"https://claude.ai/oauth/authorize?x=1\r", "\x1b[2K"},
         .address = "https://claude.ai/oauth/authorize?x=1",
         .codeRequested = false,
         .codes = {"CC-19"}},
        {.name = "escape sequences split across reads",
         .pieces = {"\x1b]8;;https://evil.example/\x1b", "\\https://claude.ai/a\x1b]8;;\x1b",
                    "\\\n", "Paste co\x1b[", "1mde here"},
         .address = "https://claude.ai/a",
         .codeRequested = true,
         .codes = {"CC-19"}},
        {.name = "4 MiB without a line break, then the prompt",
         .pieces = {noBreak, prompt},
         .address = std::nullopt,
         .codeRequested = true,
         .codes = {}},
        {.name = "no prompt, only text like it",
         .pieces = {"Paste code her", "\n", "e"},
         .address = std::nullopt,
         .codeRequested = false,
         .codes = {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogRecorder log;
        SignInRelay relay;
        std::vector<std::string> addresses;
        bool codeRequested = false;
        relay.setListener({.addressOffered = [&](const std::string& a) { addresses.push_back(a); },
                           .codeRequested = [&] { codeRequested = true; },
                           .ended = {},
                           .questionAsked = {}});
        relay.begin(std::make_shared<ProcessInput>(),
                    [](const char* code, const std::string& message) {
                        PairingDiagnostics::log("5E6F7A8B", code, message);
                    });
        for (const std::string& piece : row.pieces)
            relay.observe(piece);
        relay.end();
        EXPECT_EQ(addresses.empty() ? std::nullopt : std::optional(addresses.front()), row.address);
        EXPECT_LE(addresses.size(), 1u);
        EXPECT_EQ(codeRequested, row.codeRequested);
        EXPECT_EQ(log.codes(), row.codes);
    }
}

} // namespace
} // namespace tandrel::test
