#include "kit/ProviderProfile.h"

#include "kit/JSONDecoding.h"
#include "kit/JSONPath.h"
#include "kit/JSONValue.h"
#include "kit/ServiceSettings.h"
#include "kit/UnicodeText.h"

#include <array>
#include <cassert>
#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

namespace quotrix {
namespace {

using namespace JSONDecoding;

template <typename Enumeration, std::size_t count>
using NameTable = std::array<std::pair<std::string_view, Enumeration>, count>;

constexpr NameTable<ResetFormat, 5> resetFormatNames = {{
    {"iso8601", ResetFormat::iso8601},
    {"epoch_seconds", ResetFormat::epochSeconds},
    {"epoch_ms", ResetFormat::epochMs},
    {"seconds_from_now", ResetFormat::secondsFromNow},
    {"minutes_from_now", ResetFormat::minutesFromNow},
}};
constexpr NameTable<CredentialGuidance::Privilege, 2> privilegeNames = {{
    {"scoped", CredentialGuidance::Privilege::scoped},
    {"admin", CredentialGuidance::Privilege::admin},
}};
constexpr NameTable<AuthMode, 3> authModeNames = {{
    {"credential", AuthMode::credential},
    {"login", AuthMode::login},
    {"oauth", AuthMode::oauth},
}};
constexpr NameTable<CaptureSource, 5> captureSourceNames = {{
    {"cookie", CaptureSource::cookie},
    {"cookie_jar", CaptureSource::cookieJar},
    {"local_storage", CaptureSource::localStorage},
    {"session_storage", CaptureSource::sessionStorage},
    {"observed_request", CaptureSource::observedRequest},
}};

template <typename Enumeration, std::size_t count>
std::string_view nameOf(Enumeration value, const NameTable<Enumeration, count>& names) {
    for (const auto& [name, entry] : names)
        if (entry == value)
            return name;
    assert(false && "every enumerator has a name");
    return {};
}

template <typename Enumeration, std::size_t count>
Decoded<Enumeration> enumeration(const JSONValue& value, const std::string& path,
                                 std::string_view type,
                                 const NameTable<Enumeration, count>& names) {
    const auto text = string(value, path);
    if (!text)
        return text.error();
    for (const auto& [name, result] : names)
        if (name == *text)
            return result;
    return invalidEnumeration(path, type, *text);
}

// A required enumeration member.
template <typename Enumeration, std::size_t count>
Decoded<Enumeration> requiredEnumeration(const JSONValue::Object& object, std::string_view key,
                                         const std::string& parent, std::string_view type,
                                         const NameTable<Enumeration, count>& names) {
    const auto value = required(object, key, parent, "String");
    if (!value)
        return value.error();
    return enumeration(**value, memberPath(parent, key), type, names);
}

Decoded<ValueRef> valueRef(const JSONValue& value, const std::string& path) {
    if (const JSONValue* sum = value.member("sum"); sum != nullptr && sum->asString() != nullptr)
        return ValueRef::sum(*sum->asString());
    const JSONValue* member = value.member("path");
    const JSONValue* fallback = value.member("default");
    if (member != nullptr && member->asString() != nullptr && fallback != nullptr &&
        fallback->asNumber()) {
        ValueRef reference = ValueRef::path(*member->asString());
        reference.fallback = *fallback->asNumber();
        return reference;
    }
    if (value.isNull())
        return ValueRef::null();
    if (const auto number = value.asNumber())
        return ValueRef::number(*number);
    if (const std::string* text = value.asString())
        return text->starts_with("$.") ? ValueRef::path(*text) : ValueRef::string(*text);
    return dataCorrupted(path, "value must be a path, {sum: path}, a number, a string, or null");
}

Decoded<bool> optionalBoolean(const JSONValue::Object& object, std::string_view key,
                              const std::string& parent) {
    const JSONValue* value = optional(object, key);
    if (value == nullptr)
        return false;
    return boolean(*value, memberPath(parent, key));
}

Decoded<std::optional<ValueRef>> optionalValueRef(const JSONValue::Object& object,
                                                  std::string_view key, const std::string& parent) {
    const JSONValue* value = optional(object, key);
    if (value == nullptr)
        return std::optional<ValueRef>();
    auto reference = valueRef(*value, memberPath(parent, key));
    if (!reference)
        return reference.error();
    return std::optional<ValueRef>(std::move(reference).value());
}

Decoded<RequestSpec> requestSpec(const JSONValue& value, const std::string& path) {
    const auto members = object(value, path);
    if (!members)
        return members.error();
    const JSONValue::Object& fields = **members;
    RequestSpec request;
    auto url = requiredString(fields, "url", path);
    if (!url)
        return url.error();
    request.url = std::move(url).value();
    auto method = optionalString(fields, "method", path);
    if (!method)
        return method.error();
    request.method = method->value_or("GET");
    if (const JSONValue* headers = optional(fields, "headers")) {
        const std::string headersPath = memberPath(path, "headers");
        const auto entries = object(*headers, headersPath);
        if (!entries)
            return entries.error();
        request.headers.emplace();
        for (const auto& [name, headerValue] : **entries) {
            auto text = string(headerValue, memberPath(headersPath, name));
            if (!text)
                return text.error();
            request.headers->emplace(name, std::move(text).value());
        }
    }
    auto body = optionalString(fields, "body", path);
    if (!body)
        return body.error();
    request.body = std::move(body).value();
    return request;
}

Decoded<QuotaSpec> quotaSpec(const JSONValue& value, const std::string& path) {
    const auto members = object(value, path);
    if (!members)
        return members.error();
    const JSONValue::Object& fields = **members;
    QuotaSpec spec;
    if (auto error = requiredStrings(fields, path, {{"id", &spec.id}, {"label", &spec.label}}))
        return *error;
    auto unit = optionalString(fields, "unit", path);
    if (!unit)
        return unit.error();
    spec.unit = unit->value_or("");
    for (auto [key, target] :
         {std::pair{"used", &spec.used}, std::pair{"remaining", &spec.remaining}}) {
        auto reference = optionalValueRef(fields, key, path);
        if (!reference)
            return reference.error();
        *target = std::move(reference).value();
    }
    // A null limit is the null reference, not a missing key.
    const auto limit = fields.find("limit");
    if (limit == fields.end())
        return keyNotFound(path, "limit");
    auto limitRef = valueRef(limit->second, memberPath(path, "limit"));
    if (!limitRef)
        return limitRef.error();
    spec.limit = std::move(limitRef).value();
    auto resetsAt = optionalValueRef(fields, "resets_at", path);
    if (!resetsAt)
        return resetsAt.error();
    spec.resetsAt = std::move(resetsAt).value();
    if (const JSONValue* format = optional(fields, "resets_at_format")) {
        const auto resetFormat = enumeration(*format, memberPath(path, "resets_at_format"),
                                             "ResetFormat", resetFormatNames);
        if (!resetFormat)
            return resetFormat.error();
        spec.resetsAtFormat = *resetFormat;
    }
    for (auto [key, target] : {std::pair{"resets_in_seconds", &spec.resetsInSeconds},
                               std::pair{"window_seconds", &spec.windowSeconds}}) {
        auto reference = optionalValueRef(fields, key, path);
        if (!reference)
            return reference.error();
        *target = std::move(reference).value();
    }
    const auto isOptional = optionalBoolean(fields, "optional", path);
    if (!isOptional)
        return isOptional.error();
    spec.isOptional = *isOptional;
    return spec;
}

Decoded<CredentialGuidance> credentialGuidance(const JSONValue& value, const std::string& path) {
    const auto members = object(value, path);
    if (!members)
        return members.error();
    CredentialGuidance guidance;
    const auto privilege =
        requiredEnumeration(**members, "privilege", path, "Privilege", privilegeNames);
    if (!privilege)
        return privilege.error();
    guidance.privilege = *privilege;
    if (auto error = optionalStrings(
            **members, path,
            {{"create_url", &guidance.createURL}, {"guidance", &guidance.guidance}}))
        return *error;
    return guidance;
}

Decoded<Brand> brandSection(const JSONValue& value, const std::string& path) {
    const auto members = object(value, path);
    if (!members)
        return members.error();
    Brand result;
    if (auto error =
            requiredStrings(**members, path, {{"color", &result.color}, {"mark", &result.mark}}))
        return *error;
    if (auto error = optionalStrings(**members, path, {{"glyph", &result.glyph}}))
        return *error;
    return result;
}

Decoded<CaptureSpec> captureSpec(const JSONValue& value, const std::string& path) {
    const auto members = object(value, path);
    if (!members)
        return members.error();
    CaptureSpec capture;
    const auto from =
        requiredEnumeration(**members, "from", path, "CaptureSource", captureSourceNames);
    if (!from)
        return from.error();
    capture.from = *from;
    if (auto error = optionalStrings(**members, path,
                                     {{"name", &capture.name},
                                      {"domain", &capture.domain},
                                      {"key", &capture.key},
                                      {"header", &capture.header},
                                      {"json_path", &capture.jsonPath},
                                      {"value_template", &capture.valueTemplate}}))
        return *error;
    return capture;
}

Decoded<AuthSpec> authSpec(const JSONValue& value, const std::string& path) {
    const auto members = object(value, path);
    if (!members)
        return members.error();
    AuthSpec auth;
    const auto mode = requiredEnumeration(**members, "mode", path, "AuthMode", authModeNames);
    if (!mode)
        return mode.error();
    auth.mode = *mode;
    if (auto error = optionalStrings(**members, path,
                                     {{"login_url", &auth.loginURL},
                                      {"success_url_pattern", &auth.successURLPattern},
                                      {"session_probe_url", &auth.sessionProbeURL},
                                      {"observe_url", &auth.observeURL},
                                      {"observe_request_pattern", &auth.observeRequestPattern}}))
        return *error;
    if (const JSONValue* capture = optional(**members, "capture")) {
        auto captures = arrayOf<CaptureSpec>(*capture, memberPath(path, "capture"), captureSpec);
        if (!captures)
            return captures.error();
        auth.capture = std::move(captures).value();
    }
    return auth;
}

Decoded<ReplyErrorRule> replyErrorRule(const JSONValue& value, const std::string& path) {
    const auto members = object(value, path);
    if (!members)
        return members.error();
    ReplyErrorRule rule;
    if (auto error = requiredStrings(**members, path, {{"path", &rule.path}}))
        return *error;
    const auto equals = (*members)->find("equals");
    if (equals == (*members)->end())
        return keyNotFound(path, "equals");
    if (equals->second.asArray() != nullptr || equals->second.asObject() != nullptr)
        return dataCorrupted(memberPath(path, "equals"),
                             "equals must be a string, a number, a boolean or null");
    rule.equals = equals->second;
    std::string errorName;
    if (auto error = requiredStrings(**members, path, {{"error", &errorName}}))
        return *error;
    const std::optional<QuotaError> error = quotaErrorFromWireString(errorName);
    if (!error)
        return invalidEnumeration(memberPath(path, "error"), "QuotaError", errorName);
    rule.error = *error;
    return rule;
}

// An optional section decoded by `decodeSection` into `target`.
template <typename Section, typename Decoder>
std::optional<DecodingError> optionalSection(const JSONValue::Object& object, std::string_view key,
                                             std::optional<Section>& target,
                                             Decoder decodeSection) {
    const JSONValue* value = optional(object, key);
    if (value == nullptr)
        return std::nullopt;
    auto section = decodeSection(*value, std::string(key));
    if (!section)
        return section.error();
    target = std::move(section).value();
    return std::nullopt;
}

// One window of a usage reply, shown only when the service reports it.
nlohmann::ordered_json windowQuota(std::string_view id, std::string_view label,
                                   nlohmann::ordered_json fields) {
    nlohmann::ordered_json quota = {{"id", id}, {"label", label}, {"unit", ""}, {"limit", 100}};
    quota.update(fields);
    quota["optional"] = true;
    return quota;
}

std::string builtInProfileText(std::string_view id, std::string_view label, std::string url,
                               nlohmann::ordered_json headers, std::string_view recognizedBy,
                               nlohmann::ordered_json quotas) {
    const nlohmann::ordered_json profile = {
        {"id", id},
        {"label", label},
        {"request", {{"url", std::move(url)}, {"method", "GET"}, {"headers", std::move(headers)}}},
        {"quotas", std::move(quotas)},
        {"recognized_by", recognizedBy},
    };
    return profile.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ProviderProfile decodeBuiltIn(const std::string& text) {
    auto profile = ProviderProfile::decode(text);
    assert(profile.ok());
    return std::move(profile).value();
}

} // namespace

std::string_view wireName(ResetFormat format) {
    return nameOf(format, resetFormatNames);
}
std::string_view wireName(CredentialGuidance::Privilege privilege) {
    return nameOf(privilege, privilegeNames);
}
std::string_view wireName(AuthMode mode) {
    return nameOf(mode, authModeNames);
}
std::string_view wireName(CaptureSource source) {
    return nameOf(source, captureSourceNames);
}

std::string replacingAll(std::string_view text, std::string_view placeholder,
                         std::string_view replacement) {
    std::string result;
    std::size_t start = 0;
    for (std::size_t found = text.find(placeholder);
         !placeholder.empty() && found != std::string_view::npos;
         found = text.find(placeholder, start)) {
        result.append(text.substr(start, found - start));
        result.append(replacement);
        start = found + placeholder.size();
    }
    result.append(text.substr(start));
    return result;
}

std::optional<Brand::RGB> Brand::rgb() const {
    std::string_view hex = color;
    if (hex.starts_with('#'))
        hex.remove_prefix(1);
    std::string digits(hex);
    if (digits.size() == 3)
        digits = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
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

bool AuthSpec::matchesSuccessURL(std::string_view text) const {
    return successURLPattern && matchesWildcard(*successURLPattern, text);
}

bool AuthSpec::matchesObservedRequest(std::string_view text) const {
    return observeRequestPattern && matchesWildcard(*observeRequestPattern, text);
}

bool matchesWildcard(std::string_view pattern, std::string_view text) {
    if (pattern.find('*') == std::string_view::npos)
        return pattern == text;
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t star = pattern.find('*', start);
        pieces.push_back(pattern.substr(start, star - start));
        if (star == std::string_view::npos)
            break;
        start = star + 1;
    }
    std::size_t cursor = 0;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const std::string_view piece = pieces[index];
        if (piece.empty())
            continue;
        const std::size_t found = text.find(piece, cursor);
        if (found == std::string_view::npos || (index == 0 && found != 0))
            return false;
        cursor = found + piece.size();
    }
    const std::string_view last = pieces.back();
    return last.empty() || text.ends_with(last);
}

Decoded<ProviderProfile> ProviderProfile::decode(std::string_view data) {
    const auto document = JSONValue::parse(data);
    if (!document)
        return document.error();
    return decodeJSON(*document);
}

Decoded<ProviderProfile> ProviderProfile::decodeJSON(const JSONValue& document) {
    const auto members = object(document, "");
    if (!members)
        return members.error();
    const JSONValue::Object& fields = **members;
    ProviderProfile profile;
    if (auto error = requiredStrings(fields, "", {{"id", &profile.id}, {"label", &profile.label}}))
        return *error;
    if (auto error = optionalStrings(fields, "", {{"notes", &profile.notes}}))
        return *error;
    if (auto error = optionalSection(fields, "auth", profile.auth, authSpec))
        return *error;
    if (auto error = optionalSection(fields, "brand", profile.brand, brandSection))
        return *error;
    if (auto error = optionalSection(fields, "credential", profile.credential, credentialGuidance))
        return *error;
    const auto requestValue = required(fields, "request", "", "Object");
    if (!requestValue)
        return requestValue.error();
    auto request = requestSpec(**requestValue, "request");
    if (!request)
        return request.error();
    profile.request = std::move(request).value();
    const auto quotasValue = required(fields, "quotas", "", "Array");
    if (!quotasValue)
        return quotasValue.error();
    auto quotas = arrayOf<QuotaSpec>(**quotasValue, "quotas", quotaSpec);
    if (!quotas)
        return quotas.error();
    profile.quotas = std::move(quotas).value();
    if (auto error = optionalStrings(fields, "", {{"recognized_by", &profile.recognizedBy}}))
        return *error;
    if (const JSONValue* rules = optional(fields, "reply_errors")) {
        auto decoded = arrayOf<ReplyErrorRule>(*rules, "reply_errors", replyErrorRule);
        if (!decoded)
            return decoded.error();
        profile.replyErrors = std::move(decoded).value();
    }
    return profile;
}

ProviderProfile ProviderProfile::claudeCode() {
    return decodeBuiltIn(claudeCodeProfileText(ServiceSettings::anthropicAPIBase()));
}

ProviderProfile ProviderProfile::codex() {
    return decodeBuiltIn(codexProfileText(ServiceSettings::chatGPTBase()));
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
    for (const auto& [name, value] : *request.headers)
        result.emplace(name, replacingAll(value, credentialPlaceholder, credentialText));
    return result;
}

std::string claudeCodeProfileText(std::string_view anthropicAPIBase) {
    auto window = [](std::string_view id, std::string_view label) {
        const std::string at = "$." + std::string(id);
        return windowQuota(id, label,
                           {{"used", at + ".utilization"}, {"resets_at", at + ".resets_at"}});
    };
    return builtInProfileText(
        "claude-code", "Claude Code", std::string(anthropicAPIBase) + "/api/oauth/usage",
        {{"Authorization", "Bearer {{credential}}"},
         {"anthropic-beta", "oauth-2025-04-20"},
         {"accept", "application/json"},
         {"User-Agent", ServiceSettings::claudeCodeUserAgent()}},
        "$.five_hour",
        {window("five_hour", "5-hour limit"), window("seven_day", "Weekly limit"),
         window("seven_day_opus", "Weekly Opus limit"),
         window("seven_day_sonnet", "Weekly Sonnet limit")});
}

std::string codexProfileText(std::string_view chatGPTBase) {
    // Which window is which depends on the plan: each names itself by its length.
    auto window = [](std::string_view id, std::string_view label, std::string_view member) {
        const std::string at = "$.rate_limit." + std::string(member);
        return windowQuota(id, label,
                           {{"used", at + ".used_percent"},
                            {"resets_at", at + ".reset_at"},
                            {"resets_at_format", "epoch_seconds"},
                            {"resets_in_seconds", at + ".reset_after_seconds"},
                            {"window_seconds", at + ".limit_window_seconds"}});
    };
    return builtInProfileText(
        "codex", "Codex", std::string(chatGPTBase) + "/backend-api/wham/usage",
        {{"Authorization", "Bearer {{credential}}"}, {"Accept", "application/json"}},
        "$.rate_limit",
        {window("five_hour", "5-hour limit", "primary_window"),
         window("weekly", "Weekly limit", "secondary_window")});
}

} // namespace quotrix
