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
                       .ended = [&] { ++ends; }});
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

} // namespace
} // namespace tandrel::test
