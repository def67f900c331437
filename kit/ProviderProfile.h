#pragma once

#include "kit/DecodingError.h"
#include "kit/JSONValue.h"
#include "kit/QuotaPayload.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quotrix {

// Where a quota's number or reset time comes from: a path into the reply, the total of a
// path's selection, or a constant. `text` holds the path or the string constant. A path may
// carry a number that stands for a member the service leaves out (`{"path": .., "default": ..}`).
struct ValueRef {
    enum class Kind { path, sum, number, string, null };

    Kind kind = Kind::null;
    std::string text{};
    double constant = 0;
    std::optional<double> fallback{}; // only with `path`: read when it selects nothing or null

    static ValueRef path(std::string path) { return {Kind::path, std::move(path), 0}; }
    static ValueRef sum(std::string path) { return {Kind::sum, std::move(path), 0}; }
    static ValueRef number(double value) { return {Kind::number, {}, value}; }
    static ValueRef string(std::string value) { return {Kind::string, std::move(value), 0}; }
    static ValueRef null() { return {}; }

    friend bool operator==(const ValueRef&, const ValueRef&) = default;
};

// How a reset value is read ("iso8601", "epoch_seconds", "epoch_ms", "seconds_from_now",
// "minutes_from_now", "period"). A period is the word "daily", "weekly" or "monthly": the next
// midnight, Monday or first of the month after the fetch, in UTC.
enum class ResetFormat { iso8601, epochSeconds, epochMs, secondsFromNow, minutesFromNow, period };

struct RequestSpec {
    std::string url{}; // absolute; may hold time placeholders
    std::string method = "GET";
    // Values may contain "{{credential}}".
    std::optional<std::map<std::string, std::string>> headers{};
    std::optional<std::string> body{}; // sent verbatim

    friend bool operator==(const RequestSpec&, const RequestSpec&) = default;
};

// A test on a reply (or on one element of a list in it): `path` selects a value equal to
// `equals`, compared as JSON values (the number 3 is not the text "3").
struct ValueCondition {
    std::string path{};
    JSONValue equals{};

    friend bool operator==(const ValueCondition&, const ValueCondition&) = default;

    bool holds(const JSONValue& root) const;
};

// A quota spec that stands for one quota per element of a list the service decides ("each").
// Within it, every path reads the element ("$." is the element), and "{member.path}" in the id
// and label stands for the element's text at that path.
struct QuotaExpansion {
    // At most this many quotas come from one spec; the rest of the list is left out.
    static constexpr std::size_t maximumQuotas = 16;

    std::string path{};                    // selects an array of the reply
    std::optional<ValueCondition> where{}; // only the elements it holds for

    friend bool operator==(const QuotaExpansion&, const QuotaExpansion&) = default;
};

struct QuotaSpec {
    // Stands for the name of the window `windowSeconds` reads, in an id ("five_hour") or a
    // label ("5-hour limit", lower-cased after the label's start).
    static constexpr std::string_view windowPlaceholder = "{@window}";

    std::string id{};
    std::string label{};
    std::string unit{}; // "" when the profile has none
    std::optional<ValueRef> used{};
    std::optional<ValueRef> remaining{}; // takes precedence over `used`
    ValueRef limit{};
    std::optional<ValueRef> resetsAt{};
    std::optional<ResetFormat> resetsAtFormat{}; // ISO 8601 text when missing
    // Seconds from the fetch to the reset, read when `resetsAt` gives no time.
    std::optional<ValueRef> resetsInSeconds{};
    // The window's length in seconds; when it reads, it names the quota instead of id and label.
    std::optional<ValueRef> windowSeconds{};
    // Left out of the payload when its amount cannot be read (a window the service reports as
    // null), instead of being kept as an unknown quota. An optional quota is also left out when
    // an earlier quota of the payload has its id, so a fallback never shows a window twice; it
    // then only lends that quota its reset time when the earlier one has none.
    bool isOptional = false; // "optional"
    // One quota per element of a list ("each").
    std::optional<QuotaExpansion> each{};
    // The amount left, which makes the quota a balance; `limit` may then be left out.
    std::optional<ValueRef> balance{};
    // A path whose text, when it reads, is the unit instead of `unit` ("unit_from").
    std::optional<std::string> unitFrom{};
    // Amounts sent in minor units: used, remaining, limit and balance are divided by ten to
    // this power (0...9).
    std::optional<ValueRef> exponent{};
    // The window does not exist for this account ("absent_when", one condition or a list of
    // them): the quota is left out when any holds.
    std::vector<ValueCondition> absentWhen{};
    // The service says the quota is used up ("used_up_when"): it reads as all used.
    std::optional<ValueCondition> usedUpWhen{};
    // The service's word on how close the quota is to its limit ("state", a path or a constant):
    // "normal" or "ok"; "warning", "near_limit" or "approaching"; "critical", "exceeded",
    // "used_up" or "exhausted". Any other word leaves the state to the amounts.
    std::optional<ValueRef> state{};

    friend bool operator==(const QuotaSpec&, const QuotaSpec&) = default;
};

struct CredentialGuidance {
    enum class Privilege { scoped, admin };

    Privilege privilege = Privilege::scoped;
    std::optional<std::string> createURL{};
    std::optional<std::string> guidance{};

    friend bool operator==(const CredentialGuidance&, const CredentialGuidance&) = default;
};

struct Brand {
    // Each component in 0...1.
    struct RGB {
        double red = 0;
        double green = 0;
        double blue = 0;

        friend bool operator==(const RGB&, const RGB&) = default;
    };

    std::string color{}; // three or six hexadecimal digits, optionally after "#"
    std::string mark{};
    std::optional<std::string> glyph{};

    friend bool operator==(const Brand&, const Brand&) = default;

    std::optional<RGB> rgb() const;
};

enum class AuthMode { credential, login, oauth };

enum class CaptureSource { cookie, cookieJar, localStorage, sessionStorage, observedRequest };

struct CaptureSpec {
    CaptureSource from = CaptureSource::cookie;
    std::optional<std::string> name{};
    std::optional<std::string> domain{};
    std::optional<std::string> key{};
    std::optional<std::string> header{};
    std::optional<std::string> jsonPath{};
    std::optional<std::string> valueTemplate{};

    friend bool operator==(const CaptureSpec&, const CaptureSpec&) = default;

    // The credential in a captured text: trimmed, and read at `jsonPath` when there is one.
    std::optional<std::string> extract(std::string_view raw) const;
};

struct AuthSpec {
    AuthMode mode = AuthMode::credential;
    std::optional<std::string> loginURL{};
    std::optional<std::string> successURLPattern{};
    std::optional<std::string> sessionProbeURL{};
    std::optional<std::string> observeURL{};
    std::optional<std::string> observeRequestPattern{};
    std::optional<std::vector<CaptureSpec>> capture{};

    friend bool operator==(const AuthSpec&, const AuthSpec&) = default;

    // False without a pattern, else the wildcard match of the pattern against the text.
    bool matchesSuccessURL(std::string_view text) const;
    bool matchesObservedRequest(std::string_view text) const;
};

// A reply with HTTP status 200 that is an error all the same: when `when` holds, the read fails
// with `error`.
struct ReplyErrorRule {
    ValueCondition when{};
    QuotaError error = QuotaError::network;

    friend bool operator==(const ReplyErrorRule&, const ReplyErrorRule&) = default;
};

// The declarative description of one provider: the usage request, where each quota is found
// in the reply, how the credential is obtained and how the provider is drawn. Decode-only.
struct ProviderProfile {
    // The id of a profile whose endpoint already answers with a quota payload.
    static constexpr std::string_view collectorID = "collector";
    // The ids of the two built-in profiles, which pairings name their providers by.
    static constexpr std::string_view claudeCodeID = "claude-code";
    static constexpr std::string_view codexID = "codex";

    std::string id{};
    std::string label{};
    std::optional<std::string> notes{};
    std::optional<AuthSpec> auth{};
    std::optional<Brand> brand{};
    std::optional<CredentialGuidance> credential{};
    RequestSpec request{};
    std::vector<QuotaSpec> quotas{};
    // A path every usage document of the service has, a null member included: a reply where it
    // selects something proves the credential even when it reports no limit.
    std::optional<std::string> recognizedBy{};
    // Checked in order before the quotas; the first rule that matches decides.
    std::vector<ReplyErrorRule> replyErrors{};

    friend bool operator==(const ProviderProfile&, const ProviderProfile&) = default;

    static Decoded<ProviderProfile> decode(std::string_view data);
    static Decoded<ProviderProfile> decodeJSON(const JSONValue& document);

    // The built-in profiles, decoded from their JSON text on every call so that the host
    // settings (and their environment overrides) in force at the time are used.
    static ProviderProfile claudeCode();
    static ProviderProfile codex();

    bool isCollector() const { return id == collectorID; }
    AuthSpec resolvedAuth() const;
    CredentialGuidance resolvedCredential() const;
    Brand resolvedBrand() const;
    // The request headers with every "{{credential}}" in a value replaced by `credential`.
    std::map<std::string, std::string> resolvedHeaders(std::string_view credential) const;
};

// The names a profile spells these values with, as its decoder reads them.
std::string_view wireName(ResetFormat format);
std::string_view wireName(CredentialGuidance::Privilege privilege);
std::string_view wireName(AuthMode mode);
std::string_view wireName(CaptureSource source);

// The JSON text of the built-in profiles for the given API bases (scheme and host, no "/").
std::string claudeCodeProfileText(std::string_view anthropicAPIBase);
std::string codexProfileText(std::string_view chatGPTBase);

// Stands for the credential in a profile's header values and in a stored `valueTemplate`.
inline constexpr std::string_view credentialPlaceholder = "{{credential}}";

} // namespace quotrix
