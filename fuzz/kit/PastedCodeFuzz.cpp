// The sign-in code a user pastes. Input: the pasted text. Properties: the code and state carry
// no surrounding white space from the paste and the code no "#"; pasting them back together
// reads the same; the exchange sends exactly the parsed code, only when the state matches the
// attempt's, in a request body that is valid JSON.
#include "fuzz/FuzzSupport.h"
#include "kit/AnthropicOAuth.h"
#include "kit/HTTPTransport.h"
#include "kit/JSONValue.h"
#include "kit/UnicodeText.h"

using namespace quotrix;
using tandrel::fuzz::require;

namespace {

class RecordingSession final : public HTTPSession {
public:
    HTTPResult send(const HTTPRequest& request, std::stop_token) override {
        body = request.body;
        return HTTPResponse{400, R"({"error":"invalid_grant"})"};
    }
    std::optional<std::string> body;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view pasted = tandrel::fuzz::text(data, size);
    const AnthropicOAuth::PastedCode parsed = AnthropicOAuth::parsePastedCode(pasted);
    require(parsed.code.find('#') == std::string::npos, "the code holds no #");
    const std::string_view trimmed = UnicodeText::trimmed(pasted);
    const std::string joined = parsed.code + (parsed.state ? "#" + *parsed.state : "");
    require(joined == trimmed, "code and state are the trimmed paste, split at the first #");
    require(AnthropicOAuth::parsePastedCode(joined) == parsed, "parsing is stable");

    const AnthropicOAuth::Attempt attempt{"verifier", parsed.state.value_or("state")};
    RecordingSession session;
    const auto result = AnthropicOAuth::exchangeCode(pasted, attempt, session,
                                                     timestampFromSecondsSince1970(1'750'000'000));
    require(!result.ok(), "a 400 reply never signs in");
    if (parsed.code.empty()) {
        require(result.error().kind == AnthropicOAuth::Failure::Kind::emptyCode,
                "an empty code is refused before sending");
        require(!session.body, "nothing is sent for an empty code");
        return 0;
    }
    if (!session.body)
        return 0; // the code is not UTF-8 text and cannot be written as JSON
    const Decoded<JSONValue> sent = JSONValue::parse(*session.body);
    require(sent.ok(), "the request body is JSON");
    const JSONValue* code = sent->member("code");
    require(code != nullptr && code->asString() != nullptr && *code->asString() == parsed.code,
            "exactly the parsed code is sent");
    return 0;
}
