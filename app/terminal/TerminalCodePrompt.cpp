#include "app/terminal/TerminalCodePrompt.h"

#include "app/pairing/QRRenderer.h"
#include "app/terminal/TerminalQR.h"
#include "app/terminal/TerminalText.h"
#include "kit/UnicodeText.h"

#include <QImage>
#include <cstring>

namespace tandrel {
namespace {

// The sign-in address as half-block rows, small enough to scan from a phone; empty when it
// cannot be drawn.
std::vector<std::string> addressCodeRows(const std::string& address) {
    QRRenderResult rendered = QRRenderer::renderQRCode(address, 512);
    if (!rendered)
        return {};
    const QRBitmap& bitmap = rendered.value();
    const QImage image(bitmap.data(), bitmap.width(), bitmap.height(),
                       static_cast<qsizetype>(bitmap.stride()), QImage::Format_Grayscale8);
    const std::optional<TerminalQR::ModuleGrid> grid = TerminalQR::moduleGrid(image.copy());
    return grid ? TerminalQR::halfBlockRows(*grid) : std::vector<std::string>{};
}

} // namespace

std::string TerminalCodePrompt::lines(const PairingFlow& flow, const std::string& otherText,
                                      TerminalScreen::Size size) {
    // The tool may ask for a code without printing an address it could be shown with.
    const bool showsAddress = flow.isRunning() && !flow.signInAddress().empty();
    const bool showsCodeField = flow.isRunning() && flow.codeIsRequested();
    if (!showsAddress && !showsCodeField) {
        codeSent_ = false;
        return {};
    }
    std::string head;
    if (showsAddress) {
        const std::string& address = flow.signInAddress();
        if (address != rowsAddress_) {
            rowsAddress_ = address;
            addressRows_ = addressCodeRows(address);
        }
        head = "\nNo browser? Open this address on any device and sign in:\n" +
               TerminalText::escaped(address) + "\n";
    }
    std::string tail;
    if (showsCodeField)
        tail = "\nPaste the code shown after you sign in, then press Enter (it is not "
               "shown).\nCode:\n";
    else if (codeSent_)
        tail = "\nSign-in code sent.\n";
    // The QR code only when it fits whole, with the cursor's line below it: cut, or pushing the
    // address and the prompt off the screen, it helps nobody.
    std::string code = "\nOr scan it with your phone:\n";
    for (const std::string& row : addressRows_)
        code += row + "\n";
    const bool fits =
        !head.empty() && !addressRows_.empty() &&
        TerminalText::displayWidth(addressRows_.front()) <= size.columns &&
        static_cast<int>(TerminalText::wrap(otherText + head + code + tail, size.columns).size()) <=
            size.rows;
    if (!fits)
        code.clear();
    return head + code + tail;
}

void TerminalCodePrompt::send(PairingFlow& flow) {
    std::string code = typing_.take();
    const std::string_view trimmed = quotrix::UnicodeText::trimmed(code);
    if (!trimmed.empty())
        flow.sendCode(std::string(trimmed));
    explicit_bzero(code.data(), code.size());
    codeSent_ = true;
}

} // namespace tandrel
