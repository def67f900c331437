#pragma once

#include "app/flow/PairingFlow.h"
#include "app/terminal/CodeTyping.h"
#include "app/terminal/TerminalScreen.h"

#include <string>
#include <string_view>
#include <vector>

// The sign-in relay's part of `tandrel pair`: the address to open on another device, its QR
// code where it fits, and the prompt that reads the code the sign-in page shows.
namespace tandrel {

class TerminalCodePrompt {
public:
    // The sign-in address, its QR code (only when it fits whole beside `otherText` in `size`)
    // and the code prompt; empty while the flow offers neither.
    std::string lines(const PairingFlow& flow, const std::string& otherText,
                      TerminalScreen::Size size);
    // Typed or pasted bytes at the "Code:" prompt.
    CodeTyping::Event type(std::string_view bytes) { return typing_.type(bytes); }
    // Sends the code typed so far to the sign-in, then wipes it.
    void send(PairingFlow& flow);

private:
    CodeTyping typing_;
    bool codeSent_ = false;
    // The sign-in address drawn as a QR code, kept while the address stays the same.
    std::string rowsAddress_;
    std::vector<std::string> addressRows_;
};

} // namespace tandrel
