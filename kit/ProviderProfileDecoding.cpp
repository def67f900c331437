/*
 * Turns a provider profile, given as JSON text or as a parsed JSONValue, into a ProviderProfile.
 * Sections are read by functions that take a value and its path and return either a decoded struct
 * or a DecodingError; the path grows on the way down, so an error can point at the member that
 * caused it. decodeJSON runs the sections in a fixed order and stops at the first error, so a
 * caller gets a complete profile or one error and never a half-filled profile. The name tables
 * serve both directions: enumeration reads wire names through them and the wireName overloads look
 * the names up again.
 */
#include "kit/JSONDecoding.h"
#include "kit/JSONValue.h"
#include "kit/ProviderProfile.h"

#include <array>
#include <cassert>
#include <utility>

namespace quotrix {
namespace {

using namespace JSONDecoding;

// Holds the pairs of wire name and enumerator that the lookups below scan from front to back. The
// count must equal the number of rows: too many rows do not compile, while too few leave
// value-initialised pairs with an empty name at the end.
template <typename Enumeration, std::size_t count>
using NameTable = std::array<std::pair<std::string_view, Enumeration>, count>;

// These spellings are both accepted from a profile and returned by wireName, so changing one
// changes reading and writing together. The comparison is exact: "epoch_ms" matches, "epochMs"
// does not.
constexpr NameTable<ResetFormat, 6> resetFormatNames = {{
    {"iso8601", ResetFormat::iso8601},
    {"epoch_seconds", ResetFormat::epochSeconds},
    {"epoch_ms", ResetFormat::epochMs},
    {"seconds_from_now", ResetFormat::secondsFromNow},
    {"minutes_from_now", ResetFormat::minutesFromNow},
    {"period", ResetFormat::period},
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

// Goes from enumerator to name by linear search. The returned view points into a string literal
// from the table, so it stays valid for the whole run of the program.
template <typename Enumeration, std::size_t count>
std::string_view nameOf(Enumeration value, const NameTable<Enumeration, count>& names) {
    for (const auto& [name, entry] : names)
        if (entry == value)
            return name;
    // Reached only when the table has no row for the value, so a new enumerator needs a new row.
    // With NDEBUG defined the assert disappears and the caller receives an empty name.
    assert(false && "every enumerator has a name");
    return {};
}

// Goes from name to enumerator. The table decides the result alone; `type` only labels the error
// for a string that no row matches, and a value that is not a string fails earlier with the error
// from string.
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
    // The first star unwraps the Decoded result and the second follows the pointer inside it. The
    // parent path is extended here, so a bad name is reported at the member and not at the object
    // around it.
    return enumeration(**value, memberPath(parent, key), type, names);
}

// Accepts several JSON shapes for one reference and takes the first that fits: an object with a
// string "sum", an object with a string "path" and a numeric "default", null, a number, then a
// string. The object forms need their own tests because they carry more than a single scalar can.
Decoded<ValueRef> valueRef(const JSONValue& value, const std::string& path) {
    // A usable "sum" wins over the other members, so {"sum": "$.a", "default": 5} becomes a plain
    // sum and the default is not read.
    if (const JSONValue* sum = value.member("sum"); sum != nullptr && sum->asString() != nullptr)
        return ValueRef::sum(*sum->asString());
    const JSONValue* member = value.member("path");
    const JSONValue* fallback = value.member("default");
    // Both members are needed for this form. {"path": "$.used", "default": 0} gives a path with
    // fallback 0, since the test asks whether a number is there and not whether it differs from
    // zero. A "path" without a numeric default does not match and ends in the error below.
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
    // The prefix "$." alone separates a path from literal text: "$.data.used" is looked up later,
    // "USD" stands for itself, and a lone "$" is also literal because the dot is missing.
    if (const std::string* text = value.asString())
        return text->starts_with("$.") ? ValueRef::path(*text) : ValueRef::string(*text);
    return dataCorrupted(path, "value must be a path, {sum: path}, a number, a string, or null");
}

// A missing flag means false, so a profile states it only to turn it on. A value that is present
// still goes through boolean, whose error is passed on.
Decoded<bool> optionalBoolean(const JSONValue::Object& object, std::string_view key,
                              const std::string& parent) {
    const JSONValue* value = optional(object, key);
    if (value == nullptr)
        return false;
    return boolean(*value, memberPath(parent, key));
}

// The result has two layers: the Decoded tells whether decoding worked, and the optional inside
// tells whether there was a reference at all. Callers must check the outer layer before they store
// the inner one.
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

// An optional section decoded by `decodeSection` into `target`.
template <typename Section, typename Decoder>
std::optional<DecodingError> optionalSection(const JSONValue::Object& object, std::string_view key,
                                             std::optional<Section>& target, Decoder decodeSection,
                                             const std::string& parent = {}) {
    const JSONValue* value = optional(object, key);
    // Here an empty result means success, because the function returns an error and not a value. A
    // section that is not there leaves `target` as it was.
    if (value == nullptr)
        return std::nullopt;
    auto section = decodeSection(*value, memberPath(parent, key));
    if (!section)
        return section.error();
    // `target` is written only after the whole section has decoded, so a failed section never
    // leaves part of itself behind.
    target = std::move(section).value();
    return std::nullopt;
}

// Describes a comparison of the value at "path" with one fixed scalar. Quota expansion,
// "absent_when", "used_up_when" and the reply error rules share this reader, so a change here
// affects all of them.
Decoded<ValueCondition> valueCondition(const JSONValue& value, const std::string& path) {
    const auto members = object(value, path);
    if (!members)
        return members.error();
    ValueCondition condition;
    // The helper writes through the given pointers straight into the struct and returns an error
    // or nothing. The struct is local, so whatever was filled in before an error is dropped with
    // it.
    if (auto error = requiredStrings(**members, path, {{"path", &condition.path}}))
        return *error;
    // Searched with find so that the presence of the key is judged apart from its value:
    // {"equals": null} is a valid comparison with null, while leaving "equals" out is an error.
    const auto equals = (*members)->find("equals");
    if (equals == (*members)->end())
        return keyNotFound(path, "equals");
    // Containers are turned away so that later code compares against a single scalar only.
    if (equals->second.asArray() != nullptr || equals->second.asObject() != nullptr)
        return dataCorrupted(memberPath(path, "equals"),
                             "equals must be a string, a number, a boolean or null");
    condition.equals = equals->second;
    return condition;
}

// "path" is required and "where" is optional; without a condition expansion.where stays empty. The
// own path is handed on as the parent, so errors inside "where" keep their full location.
Decoded<QuotaExpansion> quotaExpansion(const JSONValue& value, const std::string& path) {
    const auto members = object(value, path);
    if (!members)
        return members.error();
    QuotaExpansion expansion;
    if (auto error = requiredStrings(**members, path, {{"path", &expansion.path}}))
        return *error;
    if (auto error = optionalSection(**members, "where", expansion.where, valueCondition, path))
        return *error;
    return expansion;
}

// Only "url" is required. The url, the method and the body are kept as the profile spells them;
// nothing here checks their content.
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
    // A missing method becomes GET here, so users of the spec need no default of their own. The
    // text is not compared with known methods.
    request.method = method->value_or("GET");
    if (const JSONValue* headers = optional(fields, "headers")) {
        const std::string headersPath = memberPath(path, "headers");
        const auto entries = object(*headers, headersPath);
        if (!entries)
            return entries.error();
        // The map is created before the loop, so an empty "headers" object yields a present but
        // empty map, which differs from the unset optional left by a missing member.
        request.headers.emplace();
        for (const auto& [name, headerValue] : **entries) {
            auto text = string(headerValue, memberPath(headersPath, name));
            if (!text)
                return text.error();
            request.headers->emplace(name, std::move(text).value());
        }
    }
    // In contrast to the method, the body gets no default: it stays an empty optional, so no body
    // and a body of "" remain distinct.
    auto body = optionalString(fields, "body", path);
    if (!body)
        return body.error();
    request.body = std::move(body).value();
    return request;
}

// Reads one quota description. The order matters in one place: "balance" must be decoded before
// "limit" is looked at, since a balance decides whether the limit may be left out.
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
    // Each pair links a JSON key to the field that receives it, so keys with the same treatment
    // share one loop. The targets must have the same type, because the braced list deduces a
    // single pair type.
    for (auto [key, target] :
         {std::pair{"used", &spec.used}, std::pair{"remaining", &spec.remaining}}) {
        auto reference = optionalValueRef(fields, key, path);
        if (!reference)
            return reference.error();
        *target = std::move(reference).value();
    }
    auto balance = optionalValueRef(fields, "balance", path);
    if (!balance)
        return balance.error();
    spec.balance = std::move(balance).value();
    // A null limit is the null reference, not a missing key; a balance needs no limit.
    const auto limit = fields.find("limit");
    // With "balance" and no "limit" decoding goes on and spec.limit keeps its initial value. With
    // neither key the quota is rejected as lacking "limit".
    if (limit == fields.end() && !spec.balance)
        return keyNotFound(path, "limit");
    if (limit != fields.end()) {
        // Calls valueRef directly and not optionalValueRef, so an explicit null is turned into
        // ValueRef::null() by the same rules as any other shape.
        auto limitRef = valueRef(limit->second, memberPath(path, "limit"));
        if (!limitRef)
            return limitRef.error();
        spec.limit = std::move(limitRef).value();
    }
    auto resetsAt = optionalValueRef(fields, "resets_at", path);
    if (!resetsAt)
        return resetsAt.error();
    spec.resetsAt = std::move(resetsAt).value();
    // Without this member spec.resetsAtFormat keeps the default it was constructed with. An
    // unknown name is an error and does not fall back to that default.
    if (const JSONValue* format = optional(fields, "resets_at_format")) {
        const auto resetFormat = enumeration(*format, memberPath(path, "resets_at_format"),
                                             "ResetFormat", resetFormatNames);
        if (!resetFormat)
            return resetFormat.error();
        spec.resetsAtFormat = *resetFormat;
    }
    for (auto [key, target] :
         {std::pair{"resets_in_seconds", &spec.resetsInSeconds},
          std::pair{"window_seconds", &spec.windowSeconds}, std::pair{"exponent", &spec.exponent},
          std::pair{"state", &spec.state}}) {
        auto reference = optionalValueRef(fields, key, path);
        if (!reference)
            return reference.error();
        *target = std::move(reference).value();
    }
    const auto isOptional = optionalBoolean(fields, "optional", path);
    if (!isOptional)
        return isOptional.error();
    spec.isOptional = *isOptional;
    if (auto error = optionalSection(fields, "each", spec.each, quotaExpansion, path))
        return *error;
    if (auto error = optionalStrings(fields, path, {{"unit_from", &spec.unitFrom}}))
        return *error;
    if (const JSONValue* absent = optional(fields, "absent_when")) {
        const std::string absentPath = memberPath(path, "absent_when");
        // One condition may be written without the array around it. {"path": "$.plan", "equals":
        // "free"} gives a list of one, and the same object inside an array gives the same list, so
        // users of absentWhen handle a single form. A scalar also takes this branch and fails in
        // valueCondition because it is not an object.
        if (absent->asArray() == nullptr) {
            auto condition = valueCondition(*absent, absentPath);
            if (!condition)
                return condition.error();
            spec.absentWhen.push_back(std::move(condition).value());
        } else {
            auto conditions = arrayOf<ValueCondition>(*absent, absentPath, valueCondition);
            if (!conditions)
                return conditions.error();
            spec.absentWhen = std::move(conditions).value();
        }
    }
    if (auto error = optionalSection(fields, "used_up_when", spec.usedUpWhen, valueCondition, path))
        return *error;
    return spec;
}

// The privilege must be stated, since there is no default for it; the URL and the text for the
// user may be missing.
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

// Colour and mark belong together and are both required once a brand is given; only the glyph may
// be left out.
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

// Only "from" is required, whatever source it names. The remaining members are plain optional
// strings, and their combination with the source is not judged here.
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

// The mode is required while the URLs, the patterns and the captures are optional for every mode.
// Whoever uses the spec has to expect any of them to be unset.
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
        // Always read as an array, unlike "absent_when", which also takes a single object.
        auto captures = arrayOf<CaptureSpec>(*capture, memberPath(path, "capture"), captureSpec);
        if (!captures)
            return captures.error();
        auth.capture = std::move(captures).value();
    }
    return auth;
}

// A rule is a condition with an "error" member beside "path" and "equals", so the same JSON object
// is read twice: first by valueCondition, then here for the error name.
Decoded<ReplyErrorRule> replyErrorRule(const JSONValue& value, const std::string& path) {
    auto condition = valueCondition(value, path);
    if (!condition)
        return condition.error();
    ReplyErrorRule rule{std::move(condition).value()};
    std::string errorName;
    // The result of object is dereferenced without a check because valueCondition has already
    // succeeded on the same value, which it can only do for an object. Moving this above that call
    // would remove the guarantee.
    if (auto error = requiredStrings(**object(value, path), path, {{"error", &errorName}}))
        return *error;
    // Uses the same wire names as the "error" member of a quota payload, so a new error kind added
    // to that table is also accepted in profiles.
    const std::optional<QuotaError> error = quotaErrorFromWireString(errorName);
    if (!error)
        return invalidEnumeration(memberPath(path, "error"), "QuotaError", errorName);
    rule.error = *error;
    return rule;
}

} // namespace

// The overloads return exactly the spelling that decoding accepts, so a written name can be read
// back to the same enumerator.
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

// Adds only the parsing step. Malformed JSON is returned as the parser's own error, before any
// member is looked at.
Decoded<ProviderProfile> ProviderProfile::decode(std::string_view data) {
    const auto document = JSONValue::parse(data);
    if (!document)
        return document.error();
    return decodeJSON(*document);
}

// The empty path stands for the document root, and top-level keys form the start of the paths
// below it. When several members are wrong, the order of the steps here decides which one is
// reported.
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
    // A profile cannot do without "request" and "quotas", so they go through required, while the
    // sections above go through optionalSection and may be missing.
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
    // quotaSpec runs for the elements of the array, and one bad quota fails the whole profile
    // instead of being skipped.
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

} // namespace quotrix
