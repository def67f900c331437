// Claude Code's stored credential as read from its store. Input: the item's bytes. Property:
// the parsed members are exactly the typed members an independent JSON reading finds.
#include "app/sources/ClaudeCodeSource.h"
#include "fuzz/FuzzSupport.h"
#include "kit/JSONValue.h"

using namespace quotrix;
using tandrel::fuzz::require;

namespace {

std::optional<std::string> stringMember(const JSONValue& object, std::string_view key) {
    const JSONValue* member = object.member(key);
    const std::string* text = member ? member->asString() : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = tandrel::fuzz::text(data, size);
    const std::optional<tandrel::ClaudeCredential> credential =
        tandrel::ClaudeCodeSource::parseCredential(bytes);

    const Decoded<JSONValue> document = JSONValue::parse(bytes);
    const JSONValue* oauth = document ? document->member("claudeAiOauth") : nullptr;
    if (oauth == nullptr || oauth->asObject() == nullptr) {
        require(!credential, "no credential without an object under claudeAiOauth");
        return 0;
    }
    require(credential.has_value(), "an object under claudeAiOauth is a credential");
    require(credential->accessToken == stringMember(*oauth, "accessToken"), "access token");
    require(credential->refreshToken == stringMember(*oauth, "refreshToken"), "refresh token");
    const JSONValue* expiresAt = oauth->member("expiresAt");
    require(credential->expiresAt == (expiresAt ? expiresAt->asNumber() : std::nullopt), "expiry");
    return 0;
}
