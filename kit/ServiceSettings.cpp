#include "kit/ServiceSettings.h"

#include <cstdlib>

namespace quotrix::ServiceSettings {
namespace {

std::string withoutTrailingSlash(std::string base) {
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::string fromEnvironment(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return withoutTrailingSlash((value != nullptr && *value != '\0') ? value : fallback);
}

} // namespace

std::string anthropicAPIBase() {
    return fromEnvironment("TANDREL_ANTHROPIC_API_URL", "https://api.anthropic.com");
}

std::string claudeCodeUserAgent() {
    return std::string("claude-code/") + claudeCodeVersion;
}

std::string clientUserAgent() {
    return "Tandrel/" TANDREL_VERSION;
}

std::string chatGPTBase() {
    return fromEnvironment("TANDREL_CHATGPT_URL", "https://chatgpt.com");
}

} // namespace quotrix::ServiceSettings
