#include "app/terminal/TerminalSteps.h"

#include "app/terminal/TerminalText.h"

#include <algorithm>

namespace tandrel {
namespace {

// Lines that stay once written: one per step as it finishes, and how the attempt ended.
std::string finishedLines(const GuidedFlowController& controller, std::size_t& printed,
                          bool savedSessionWaits) {
    const auto& steps = controller.steps();
    const bool failed = !controller.isRunning() && controller.errorMessage();
    const std::size_t finished =
        controller.result()
            ? steps.size()
            : std::min(steps.size(),
                       static_cast<std::size_t>(std::max(controller.currentStep(), 0)));
    std::string text;
    for (; printed < finished; ++printed)
        text += "\u2713 " + steps[printed].title + "\n";
    if (failed && printed < steps.size()) {
        text += "\u2717 " + steps[printed].title + "\n\n" + controller.errorHeading() + "\n" +
                *controller.errorMessage() + "\n";
        // The window offers a button for it; here it is a command.
        if (savedSessionWaits)
            text += "Run `tandrel recover` to put the saved session back.\n";
        printed = steps.size();
    }
    return text;
}

// The step that runs now, with its status: redrawn in place at a terminal, never written
// elsewhere.
std::string runningLines(const PairingFlow& flow) {
    const GuidedFlowController& controller = flow.controller();
    const auto& steps = controller.steps();
    const auto current = static_cast<std::size_t>(std::max(controller.currentStep(), 0));
    if (!controller.isRunning() || current >= steps.size())
        return {};
    std::string text = "\u25B6 " + steps[current].title + " (" + flow.stepCounterText() + ")\n";
    if (!controller.statusText().empty() && controller.statusText() != steps[current].body)
        text += "  " + controller.statusText() + "\n";
    // The window asks with Continue and Cancel; here it is a prompt.
    if (!flow.question().empty())
        text += "\n" + flow.question() + "\nPress c to continue, or q to cancel.\n";
    if (controller.isCancelling())
        text += "Cancelling\u2026\n";
    return text;
}

} // namespace

TerminalSteps::TerminalSteps(TerminalScreen& screen, std::string title, bool savedSessionWaits)
    : screen_(screen), title_(std::move(title)), savedSessionWaits_(savedSessionWaits) {}

void TerminalSteps::draw(const PairingFlow& flow, TerminalCodePrompt& prompt) {
    const bool atTerminal = screen_.outputIsTerminal();
    const TerminalScreen::Size size = screen_.size().value_or(TerminalScreen::unbounded);
    std::string lasting;
    if (!titleWritten_) {
        lasting = TerminalText::escaped(title_) + "\n";
        titleWritten_ = true;
    }
    lasting +=
        TerminalText::escaped(finishedLines(flow.controller(), stepsWritten_, savedSessionWaits_));
    // Elsewhere than at a terminal nothing is redrawn: the sign-in's address and prompt are
    // written once each, as they come.
    const std::string running = atTerminal ? TerminalText::escaped(runningLines(flow)) : "";
    const std::string signIn = prompt.lines(flow, running, size);
    std::string frame;
    int frameLines = 0;
    if (atTerminal) {
        std::vector<std::string> lines = TerminalText::wrap(running + signIn, size.columns);
        if (!lines.empty() && lines.back().empty())
            lines.pop_back(); // the frame's final line break
        for (const std::string& line : lines)
            frame += line + "\n";
        frameLines = static_cast<int>(lines.size());
    } else if (signIn != lastFrame_) {
        lasting += signIn;
    }
    if (lasting.empty() && (!atTerminal || frame == lastFrame_)) {
        lastFrame_ = atTerminal ? frame : signIn;
        return;
    }
    std::string out;
    if (linesDrawn_ > 0)
        out += "\x1b[" + std::to_string(linesDrawn_) + "F\x1b[J";
    out += lasting + frame;
    screen_.write(out);
    lastFrame_ = atTerminal ? frame : signIn;
    linesDrawn_ = frameLines;
}

} // namespace tandrel
