#pragma once

#include "app/flow/PairingFlow.h"
#include "app/terminal/TerminalCodePrompt.h"
#include "app/terminal/TerminalScreen.h"

#include <cstddef>
#include <string>

// The steps of `tandrel pair` as the flow runs them: the title once, one line per step as it
// finishes, and at a terminal the running step and the sign-in below them, redrawn in place.
// Elsewhere than at a terminal nothing is redrawn.
namespace tandrel {

class TerminalSteps {
public:
    // `savedSessionWaits`: an interrupted pairing's saved session waited when the attempt
    // started, which a failure then mentions.
    TerminalSteps(TerminalScreen& screen, std::string title, bool savedSessionWaits);

    // Writes what changed since the last call.
    void draw(const PairingFlow& flow, TerminalCodePrompt& prompt);
    // The next `draw` writes the running step's frame again, as after a new window size.
    void forgetFrame() { lastFrame_.clear(); }

private:
    TerminalScreen& screen_;
    std::string title_;
    bool savedSessionWaits_;
    bool titleWritten_ = false;
    std::size_t stepsWritten_ = 0; // finished steps, one line each
    int linesDrawn_ = 0;           // rows of the running step's frame, redrawn in place
    std::string lastFrame_;
};

} // namespace tandrel
