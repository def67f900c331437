/*
 * Puts an already worded elapsed time into the message for an expired token.
 */
#include "app/sources/CodexTexts.h"

namespace tandrel::CodexTexts {

std::string expired(std::string_view elapsed) {
    return "The Codex token expired " + std::string(elapsed) +
           " ago. Run `codex` in a terminal to refresh it, then try again.";
}

} // namespace tandrel::CodexTexts
