/*
 * Gives the decoded profile types their behaviour: parsing the brand colour, extracting a captured
 * credential, testing conditions and URL patterns, and filling in defaults and header values.
 * Paths are evaluated by the same `ProfileExecutor::evaluate` that reads quotas, so conditions and
 * captures follow the same path rules.
 */
#include "kit/ProviderProfile.h"

#include "kit/JSONPath.h"
#include "kit/JSONValue.h"
#include "kit/UnicodeText.h"

#include <charconv>
#include <cstdint>

namespace quotrix {

std::optional<Brand::RGB> Brand::rgb() const {
    std::string_view hex = color;
    if (hex.starts_with('#'))
        hex.remove_prefix(1);
    std::string digits(hex);
    // Each digit is doubled, so "#8af" reads as "88aaff". `hex` views `color`, not `digits`, and
    // stays valid during the assignment.
    if (digits.size() == 3)
        digits = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    // With exactly six hexadecimal digits the conversion below cannot fail or overflow, which is
    // why its result is not checked.
    if (digits.size() != 6 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    std::uint32_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return RGB{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0,
               (value & 0xFF) / 255.0};
}

std::optional<std::string> CaptureSpec::extract(std::string_view raw) const {
    const std::string_view trimmed = UnicodeText::trimmed(raw);
    if (trimmed.empty())
        return std::nullopt;
    if (!jsonPath)
        return std::string(trimmed);
    // Once a path is set, text that is not JSON or lacks the member gives no value; the raw text
    // is not used instead.
    const auto document = JSONValue::parse(trimmed);
    if (!document)
        return std::nullopt;
    const auto selected = ProfileExecutor::evaluate(*jsonPath, *document);
    if (!selected)
        return std::nullopt;
    auto text = selected->stringValue();
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

bool ValueCondition::holds(const JSONValue& root) const {
    const auto selected = ProfileExecutor::evaluate(path, root);
    // A path that selects nothing does not hold, even when `equals` is null; only a null that is
    // present matches null.
    return selected && *selected == equals;
}

bool AuthSpec::matchesSuccessURL(std::string_view text) const {
    return successURLPattern && UnicodeText::matchesWildcard(*successURLPattern, text);
}

bool AuthSpec::matchesObservedRequest(std::string_view text) const {
    return observeRequestPattern && UnicodeText::matchesWildcard(*observeRequestPattern, text);
}

AuthSpec ProviderProfile::resolvedAuth() const {
    return auth.value_or(AuthSpec{});
}

CredentialGuidance ProviderProfile::resolvedCredential() const {
    return credential.value_or(CredentialGuidance{});
}

Brand ProviderProfile::resolvedBrand() const {
    return brand.value_or(Brand{"#8B93A3", "?", std::nullopt});
}

std::map<std::string, std::string>
ProviderProfile::resolvedHeaders(std::string_view credentialText) const {
    std::map<std::string, std::string> result;
    if (!request.headers)
        return result;
    // Only values are substituted, not names. The result holds the credential in plain text.
    for (const auto& [name, value] : *request.headers)
        result.emplace(name,
                       UnicodeText::replacingAll(value, credentialPlaceholder, credentialText));
    return result;
}

} // namespace quotrix
