/*
 * Decodes profile texts with ProviderProfile::decode and checks either the resulting value or the
 * kind, path and message of the error. Two helpers build minimal documents around one piece of
 * JSON, so a refused document fails at the spot under test. Further tests cover what a decoded
 * profile offers afterwards: resolved defaults and headers, brand colours, address patterns and
 * the extraction of captured values. The last ones compare the two built-in profiles with their
 * expected form, including the hosts they take from environment variables, which have to be set
 * before the profile is built.
 */
#include "kit/ProviderProfile.h"

#include "kit/UnicodeText.h"
#include "tests/support/ScopedEnv.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace quotrix;
using Kind = DecodingError::Kind;

namespace {

// The text is compared in full by two tests, so a change of wording in the decoder has to be made
// here too.
const std::string valueRefError = "value must be a path, {sum: path}, a number, a string, or null";

// A minimal profile whose one quota has the given members.
std::string profileWithQuota(const std::string& quotaMembers) {
    // The given members follow a comma, so the argument must not be empty. A limit has to be among
    // them for the profile to decode, as it is a required key.
    return R"({"id": "p", "label": "P", "request": {"url": "https://example.com/u"},
               "quotas": [{"id": "q", "label": "Q", )" +
           quotaMembers + "}]}";
}

// A minimal profile with one more top-level section.
std::string profileWith(const std::string& section) {
    // The section is a whole member, key and value. The quota list is left empty so that no quota
    // can cause the error.
    return R"({"id": "p", "label": "P", "request": {"url": "https://example.com/u"},
               "quotas": [], )" +
           section + "}";
}

TEST(ProviderProfile, DecodesEverySection) {
    // The key `unknown` is ignored, not refused, and the null inside `capture` reads the same as a
    // key left out. Placeholders in double braces are plain text to the decoder and come through
    // unchanged.
    const auto decoded = ProviderProfile::decode(R"({
        "id": "acme", "label": "Acme", "notes": "for authors", "unknown": [1],
        "auth": {"mode": "login", "login_url": "https://acme.test/login",
                 "success_url_pattern": "https://acme.test/done*",
                 "session_probe_url": "https://acme.test/me",
                 "observe_url": "https://acme.test/", "observe_request_pattern": "*/api/*",
                 "capture": [{"from": "cookie_jar", "name": "sid", "domain": "acme.test",
                              "key": null, "header": "Cookie", "json_path": "$.t",
                              "value_template": "sid={{credential}}"}]},
        "brand": {"color": "#FF8000", "mark": "A", "glyph": "bolt"},
        "credential": {"privilege": "admin", "create_url": "https://acme.test/keys",
                       "guidance": "Create a read-only key."},
        "request": {"url": "https://acme.test/usage?from={{epoch:day_start}}", "method": "POST",
                    "headers": {"X-Key": "{{credential}}"}, "body": "{}"},
        "quotas": [{"id": "tokens", "label": "Tokens", "unit": "tok",
                    "used": {"sum": "$.items[*].used"}, "remaining": "$.left", "limit": "100",
                    "resets_at": "$.reset", "resets_at_format": "epoch_ms"}]
    })");
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    // The inner values are listed by position, so this depends on the order of the fields in
    // CaptureSpec, Brand, RequestSpec and QuotaSpec. Swapping two fields of the same type there
    // would still compile but compare the wrong ones. The limit stays the text "100"; turning it
    // into a number is left to the evaluation.
    const ProviderProfile expected{
        .id = "acme",
        .label = "Acme",
        .notes = "for authors",
        .auth = AuthSpec{.mode = AuthMode::login,
                         .loginURL = "https://acme.test/login",
                         .successURLPattern = "https://acme.test/done*",
                         .sessionProbeURL = "https://acme.test/me",
                         .observeURL = "https://acme.test/",
                         .observeRequestPattern = "*/api/*",
                         .capture = std::vector<CaptureSpec>{{CaptureSource::cookieJar, "sid",
                                                              "acme.test", std::nullopt, "Cookie",
                                                              "$.t", "sid={{credential}}"}}},
        .brand = Brand{"#FF8000", "A", "bolt"},
        .credential = CredentialGuidance{CredentialGuidance::Privilege::admin,
                                         "https://acme.test/keys", "Create a read-only key."},
        .request = {"https://acme.test/usage?from={{epoch:day_start}}", "POST",
                    std::map<std::string, std::string>{{"X-Key", "{{credential}}"}}, "{}"},
        .quotas = {{"tokens", "Tokens", "tok", ValueRef::sum("$.items[*].used"),
                    ValueRef::path("$.left"), ValueRef::string("100"), ValueRef::path("$.reset"),
                    ResetFormat::epochMs}}};
    EXPECT_EQ(*decoded, expected);
}

TEST(ProviderProfile, MissingOptionalKeysTakeTheirDefaults) {
    // Some optional keys are null and others, such as the request body and `remaining`, are left
    // out; both ways must give the same result.
    const auto decoded = ProviderProfile::decode(
        R"({"id": "p", "label": "P", "notes": null, "auth": null, "brand": null,
            "request": {"url": "https://example.com/u", "method": null, "headers": null},
            "quotas": [{"id": "q", "label": "Q", "unit": null, "used": null, "limit": null,
                        "resets_at_format": null}]})");
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded->request.method, "GET");
    EXPECT_EQ(decoded->request.headers, std::nullopt);
    EXPECT_EQ(decoded->request.body, std::nullopt);
    const QuotaSpec& quota = decoded->quotas.at(0);
    EXPECT_EQ(quota.unit, "");
    EXPECT_EQ(quota.used, std::nullopt);
    EXPECT_EQ(quota.remaining, std::nullopt);
    // The limit is the exception to null meaning absent: its key is required, so an explicit null
    // is kept as a null reference, while a `used` of null above is simply no value.
    EXPECT_EQ(quota.limit, ValueRef::null());
    EXPECT_EQ(quota.resetsAt, std::nullopt);
    EXPECT_EQ(quota.resetsAtFormat, std::nullopt);
    // The resolved forms supply a complete value where the profile has none, so callers need not
    // test for a missing section; the stored auth itself stays empty.
    EXPECT_EQ(decoded->resolvedAuth(), AuthSpec{});
    EXPECT_EQ(decoded->resolvedAuth().mode, AuthMode::credential);
    EXPECT_EQ(
        decoded->resolvedCredential(),
        (CredentialGuidance{CredentialGuidance::Privilege::scoped, std::nullopt, std::nullopt}));
    EXPECT_EQ(decoded->resolvedBrand(), (Brand{"#8B93A3", "?", std::nullopt}));
    // No headers at all gives an empty map, and the credential is not added by itself: it goes
    // only where a placeholder asks for it.
    EXPECT_TRUE(decoded->resolvedHeaders("secret").empty());
    EXPECT_FALSE(decoded->isCollector());
}

// The reference is taken by value, so setting the fallback changes a copy and the finished
// reference can be written inline in the table.
ValueRef withFallback(ValueRef reference, double fallback) {
    reference.fallback = fallback;
    return reference;
}

// What today's services need, each an optional addition: a profile without them decodes as it
// always did.
TEST(ProviderProfile, ReadingAdditions) {
    const auto decoded = ProviderProfile::decode(R"({
        "id": "p", "label": "P", "request": {"url": "https://x.example"},
        "quotas": [{"id": "q", "label": "Q", "used": "$.u", "limit": 100, "optional": true,
                    "resets_in_seconds": "$.r", "window_seconds": "$.w"}],
        "recognized_by": "$.plan",
        "reply_errors": [{"path": "$.code", "equals": 1001, "error": "auth_expired"},
                         {"path": "$.ok", "equals": false, "error": "network"}]})");
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    const QuotaSpec& quota = decoded->quotas.at(0);
    EXPECT_TRUE(quota.isOptional);
    EXPECT_EQ(quota.resetsInSeconds, ValueRef::path("$.r"));
    EXPECT_EQ(quota.windowSeconds, ValueRef::path("$.w"));
    EXPECT_EQ(decoded->recognizedBy, "$.plan");
    // The values to compare with keep their JSON type: 1001 stays a number and false a boolean.
    // The rules also keep the order of the document.
    EXPECT_EQ(decoded->replyErrors,
              (std::vector<ReplyErrorRule>{{{"$.code", JSONValue(1001)}, QuotaError::authExpired},
                                           {{"$.ok", JSONValue(false)}, QuotaError::network}}));

    struct Case {
        std::string addition;
        std::string codingPath;
    };
    // A rule needs an error word from the known set and a single value to compare with; a list is
    // refused. When `equals` is missing altogether, the path names the rule, because there is no
    // member to point at.
    const std::vector<Case> refused = {
        {R"("reply_errors": [{"path": "$.c", "equals": 1, "error": "timeout"}])",
         "reply_errors[0].error"},
        {R"("reply_errors": [{"path": "$.c", "equals": [1], "error": "network"}])",
         "reply_errors[0].equals"},
        {R"("reply_errors": [{"path": "$.c", "error": "network"}])", "reply_errors[0]"},
        {R"("reply_errors": {})", "reply_errors"},
        {R"("recognized_by": 3)", "recognized_by"},
    };
    for (const Case& row : refused) {
        const auto profile = ProviderProfile::decode(
            R"({"id": "p", "label": "P", "request": {"url": "https://x.example"}, "quotas": [], )" +
            row.addition + "}");
        ASSERT_FALSE(profile.ok()) << row.addition;
        // Only the start of the path is compared, so a deeper position inside the named member
        // passes as well.
        EXPECT_EQ(profile.error().codingPath.substr(0, row.codingPath.size()), row.codingPath)
            << row.addition;
    }
    // A number does not stand in for a boolean, so 1 is refused and not read as true.
    const auto notBoolean =
        ProviderProfile::decode(profileWithQuota(R"("limit": 1, "optional": 1)"));
    ASSERT_FALSE(notBoolean.ok());
    EXPECT_EQ(notBoolean.error().kind, Kind::typeMismatch);
}

TEST(ProviderProfile, ValueRefForms) {
    struct Case {
        std::string json;
        std::optional<ValueRef> expected; // no value: the ValueRef error
    };
    // Text is a path only if it begins with "$.", so "$." alone counts as one, while "$" and
    // five_hour.utilization are constants. The text under `sum` is taken without that test, and
    // other members beside it are ignored. The object form with `path` is accepted only with a
    // numeric default; without one, the plain text form has to be used.
    const std::vector<Case> cases = {
        {"100", ValueRef::number(100)},
        {"-2.5", ValueRef::number(-2.5)},
        {R"("100")", ValueRef::string("100")},
        {"null", ValueRef::null()},
        {R"("$.a.b")", ValueRef::path("$.a.b")},
        {R"("$.")", ValueRef::path("$.")},
        {R"("$")", ValueRef::string("$")},
        {R"("five_hour.utilization")", ValueRef::string("five_hour.utilization")},
        {R"("2025-01-01T00:00:00Z")", ValueRef::string("2025-01-01T00:00:00Z")},
        {R"({"sum": "$.items[*].used"})", ValueRef::sum("$.items[*].used")},
        {R"({"sum": "items"})", ValueRef::sum("items")},
        {R"({"sum": "$.x", "other": 1})", ValueRef::sum("$.x")},
        {R"({"sum": 5})", std::nullopt},
        {R"({"sum": null})", std::nullopt},
        {R"({"path": "$.a"})", std::nullopt},
        {R"({"path": "$.a", "default": 0})", withFallback(ValueRef::path("$.a"), 0)},
        {R"({"path": "$.a", "default": "0"})", std::nullopt},
        {"{}", std::nullopt},
        {"true", std::nullopt},
        {"[\"$.a\"]", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.json);
        // The limit is used for the table because it is required and keeps null as a value; an
        // optional member would turn null into no value.
        const auto decoded = ProviderProfile::decode(profileWithQuota("\"limit\": " + row.json));
        if (row.expected) {
            ASSERT_TRUE(decoded.ok()) << decoded.error().message;
            EXPECT_EQ(decoded->quotas.at(0).limit, *row.expected);
        } else {
            // Every refused form gives the same kind, place and message, whatever JSON type was
            // found, so the table needs no columns for them.
            ASSERT_FALSE(decoded.ok());
            EXPECT_EQ(decoded.error().kind, Kind::dataCorrupted);
            EXPECT_EQ(decoded.error().codingPath, "quotas[0].limit");
            EXPECT_EQ(decoded.error().message, valueRefError);
        }
    }
}

// The three kinds divide up like this: keyNotFound for a required key that is not there,
// typeMismatch for a value of the wrong JSON type, and dataCorrupted for the right type with an
// impossible value or for text that cannot be read. Value references are the exception, as a wrong
// type there is dataCorrupted too.
TEST(ProviderProfile, DecodingErrors) {
    struct Case {
        std::string name;
        std::string document;
        Kind kind;
        std::string path;
        std::string message; // empty: not fixed
    };
    // Paths join members with dots and list positions in brackets, as in auth.capture[0].from, and
    // a map entry is named by its key, as in request.headers.B. A null for a required key is a
    // typeMismatch, not a missing key. The truncated text ends after 50 characters, inside the
    // url. The nested brackets are balanced, yet the document is refused with an empty path, so
    // the depth is stopped while the text is read and not when `notes` is decoded.
    const std::vector<Case> cases = {
        {.name = "limit missing",
         .document = profileWithQuota(R"("used": 1)"),
         .kind = Kind::keyNotFound,
         .path = "quotas[0].limit",
         .message = ""},
        {.name = "used true",
         .document = profileWithQuota(R"("limit": 1, "used": true)"),
         .kind = Kind::dataCorrupted,
         .path = "quotas[0].used",
         .message = valueRefError},
        {.name = "remaining array",
         .document = profileWithQuota(R"("limit": 1, "remaining": [])"),
         .kind = Kind::dataCorrupted,
         .path = "quotas[0].remaining",
         .message = valueRefError},
        {.name = "reset format case",
         .document = profileWithQuota(R"("limit": 1, "resets_at_format": "Epoch_ms")"),
         .kind = Kind::dataCorrupted,
         .path = "quotas[0].resets_at_format",
         .message = "Cannot initialize ResetFormat from invalid String value Epoch_ms"},
        {.name = "reset format number",
         .document = profileWithQuota(R"("limit": 1, "resets_at_format": 1)"),
         .kind = Kind::typeMismatch,
         .path = "quotas[0].resets_at_format",
         .message = ""},
        {.name = "quota label missing",
         .document = R"({"id": "p", "label": "P", "request": {"url": "u"},
                                    "quotas": [{"id": "q", "limit": 1}]})",
         .kind = Kind::keyNotFound,
         .path = "quotas[0].label",
         .message = ""},
        {.name = "unit number",
         .document = profileWithQuota(R"("limit": 1, "unit": 5)"),
         .kind = Kind::typeMismatch,
         .path = "quotas[0].unit",
         .message = ""},
        {.name = "id missing",
         .document = R"({"label": "P", "request": {"url": "u"}, "quotas": []})",
         .kind = Kind::keyNotFound,
         .path = "id",
         .message = ""},
        {.name = "id number",
         .document = R"({"id": 1, "label": "P", "request": {"url": "u"}, "quotas": []})",
         .kind = Kind::typeMismatch,
         .path = "id",
         .message = ""},
        {.name = "id null",
         .document = R"({"id": null, "label": "P", "request": {"url": "u"}, "quotas": []})",
         .kind = Kind::typeMismatch,
         .path = "id",
         .message = ""},
        {.name = "request missing",
         .document = R"({"id": "p", "label": "P", "quotas": []})",
         .kind = Kind::keyNotFound,
         .path = "request",
         .message = ""},
        {.name = "url missing",
         .document = R"({"id": "p", "label": "P", "request": {}, "quotas": []})",
         .kind = Kind::keyNotFound,
         .path = "request.url",
         .message = ""},
        {.name = "quotas missing",
         .document = R"({"id": "p", "label": "P", "request": {"url": "u"}})",
         .kind = Kind::keyNotFound,
         .path = "quotas",
         .message = ""},
        {.name = "quotas object",
         .document = R"({"id": "p", "label": "P", "request": {"url": "u"}, "quotas": {}})",
         .kind = Kind::typeMismatch,
         .path = "quotas",
         .message = ""},
        {.name = "header value number",
         .document =
             R"({"id": "p", "label": "P", "request": {"url": "u", "headers": {"A": "x", "B": 1}},
             "quotas": []})",
         .kind = Kind::typeMismatch,
         .path = "request.headers.B",
         .message = ""},
        {.name = "method number",
         .document = R"({"id": "p", "label": "P", "request": {"url": "u", "method": 1},
                              "quotas": []})",
         .kind = Kind::typeMismatch,
         .path = "request.method",
         .message = ""},
        {.name = "privilege unknown",
         .document = profileWith(R"("credential": {"privilege": "root"})"),
         .kind = Kind::dataCorrupted,
         .path = "credential.privilege",
         .message = "Cannot initialize Privilege from invalid String value root"},
        {.name = "privilege missing",
         .document = profileWith(R"("credential": {"guidance": "x"})"),
         .kind = Kind::keyNotFound,
         .path = "credential.privilege",
         .message = ""},
        {.name = "brand mark missing",
         .document = profileWith(R"("brand": {"color": "#fff"})"),
         .kind = Kind::keyNotFound,
         .path = "brand.mark",
         .message = ""},
        {.name = "auth mode unknown",
         .document = profileWith(R"("auth": {"mode": "OAuth"})"),
         .kind = Kind::dataCorrupted,
         .path = "auth.mode",
         .message = "Cannot initialize AuthMode from invalid String value OAuth"},
        {.name = "capture source unknown",
         .document =
             profileWith(R"("auth": {"mode": "login", "capture": [{"from": "indexed_db"}]})"),
         .kind = Kind::dataCorrupted,
         .path = "auth.capture[0].from",
         .message = "Cannot initialize CaptureSource from invalid String value indexed_db"},
        {.name = "capture not an array",
         .document = profileWith(R"("auth": {"mode": "login", "capture": {}})"),
         .kind = Kind::typeMismatch,
         .path = "auth.capture",
         .message = ""},
        {.name = "notes number",
         .document = profileWith(R"("notes": 3)"),
         .kind = Kind::typeMismatch,
         .path = "notes",
         .message = ""},
        {.name = "top level string",
         .document = R"("profile")",
         .kind = Kind::typeMismatch,
         .path = "",
         .message = ""},
        {.name = "truncated",
         .document = profileWithQuota(R"("limit": 1)").substr(0, 50),
         .kind = Kind::dataCorrupted,
         .path = "",
         .message = ""},
        {.name = "deeply nested notes",
         .document = profileWith("\"notes\": " + std::string(5000, '[') + std::string(5000, ']')),
         .kind = Kind::dataCorrupted,
         .path = "",
         .message = ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto decoded = ProviderProfile::decode(row.document);
        // Reading the error of a successful result must not happen, so the test stops here if the
        // document was accepted.
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error().kind, row.kind) << decoded.error().message;
        EXPECT_EQ(decoded.error().codingPath, row.path);
        // An empty message in a row means that the wording is free, so only the rows that give one
        // are compared.
        if (!row.message.empty()) {
            EXPECT_EQ(decoded.error().message, row.message);
        }
    }
}

TEST(ProviderProfile, EnumerationStrings) {
    // The words are matched exactly, letter case included: epoch_ms is accepted here, while
    // Epoch_ms is among the refused documents above.
    const std::vector<std::pair<std::string, ResetFormat>> formats = {
        {"iso8601", ResetFormat::iso8601},
        {"epoch_seconds", ResetFormat::epochSeconds},
        {"epoch_ms", ResetFormat::epochMs},
        {"seconds_from_now", ResetFormat::secondsFromNow},
        {"minutes_from_now", ResetFormat::minutesFromNow},
    };
    for (const auto& [text, format] : formats) {
        const auto decoded = ProviderProfile::decode(
            profileWithQuota(R"("limit": 1, "resets_at_format": ")" + text + "\""));
        ASSERT_TRUE(decoded.ok()) << text;
        EXPECT_EQ(decoded->quotas[0].resetsAtFormat, format);
    }
    const std::vector<std::pair<std::string, CaptureSource>> sources = {
        {"cookie", CaptureSource::cookie},
        {"cookie_jar", CaptureSource::cookieJar},
        {"local_storage", CaptureSource::localStorage},
        {"session_storage", CaptureSource::sessionStorage},
        {"observed_request", CaptureSource::observedRequest},
    };
    // The mode oauth is decoded along the way; the spelling OAuth is refused above.
    for (const auto& [text, source] : sources) {
        const auto decoded = ProviderProfile::decode(
            profileWith(R"("auth": {"mode": "oauth", "capture": [{"from": ")" + text + "\"}]}"));
        ASSERT_TRUE(decoded.ok()) << text;
        EXPECT_EQ(decoded->auth->mode, AuthMode::oauth);
        EXPECT_EQ(decoded->auth->capture->at(0).from, source);
    }
}

TEST(ProviderProfile, ResolvedHeadersReplaceEveryPlaceholder) {
    // The document covers two placeholders in one value, a placeholder used as a header name, and
    // a longer word that merely begins like the placeholder.
    const auto decoded = ProviderProfile::decode(
        R"({"id": "collector", "label": "C", "quotas": [], "request": {"url": "u", "headers":
            {"Authorization": "Bearer {{credential}}", "X-Twice": "{{credential}}:{{credential}}",
             "{{credential}}": "plain", "X-Other": "{{credentials}}"}}})");
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_TRUE(decoded->isCollector());
    // Only values are filled in, so the header name stays as it is, and {{credentials}} is no
    // match because the closing braces must follow at once.
    const std::map<std::string, std::string> expected = {
        {"Authorization", "Bearer k{{credential}}"},
        {"X-Twice", "k{{credential}}:k{{credential}}"},
        {"{{credential}}", "plain"},
        {"X-Other", "{{credentials}}"},
    };
    // The credential itself contains the placeholder. Inserted text must not be searched again:
    // repeating the replacement until no placeholder is left would never end with this value.
    EXPECT_EQ(decoded->resolvedHeaders("k{{credential}}"), expected);
}

TEST(Brand, RGB) {
    struct Case {
        std::string color;
        std::optional<Brand::RGB> expected;
    };
    // Each pair of hex digits is divided by 255, so 8B gives 139 / 255. Three digits are doubled
    // one by one, so "abc" reads as AABBCC. One leading # may be there or not, but a second one is
    // refused. The text "+12345" has the right length of six, and a general number parser would
    // take its sign, so every character has to be checked as a hex digit.
    const std::vector<Case> cases = {
        {"#8B93A3", Brand::RGB{139 / 255.0, 147 / 255.0, 163 / 255.0}},
        {"8b93a3", Brand::RGB{139 / 255.0, 147 / 255.0, 163 / 255.0}},
        {"abc", Brand::RGB{0xAA / 255.0, 0xBB / 255.0, 0xCC / 255.0}},
        {"#000", Brand::RGB{0, 0, 0}},
        {"#FFFFFF", Brand::RGB{1, 1, 1}},
        {"#12345", std::nullopt},
        {"#1234567", std::nullopt},
        {"##123456", std::nullopt},
        {"#12345G", std::nullopt},
        {"+12345", std::nullopt},
        {"#", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.color);
        // The extra parentheses keep the macro from splitting its arguments at the commas inside
        // the braces.
        EXPECT_EQ((Brand{row.color, "x", std::nullopt}.rgb()), row.expected);
    }
}

TEST(AuthSpec, WildcardMatching) {
    struct Case {
        std::string pattern;
        std::string text;
        bool matches;
    };
    // A pattern has to cover the whole text, with letter case counting, and a star stands for any
    // run of characters, including none and including slashes. The pieces around a star may not
    // share characters: "a*a" needs two letters, so "a" does not match. In "aXcYb" the pieces of
    // "a*b*c" occur, but no c follows the b.
    const std::vector<Case> cases = {
        {"done*", "done?code=1", true},
        {"done*", "undone", false},
        {"done*", "done", true},
        {"*/callback", "https://x.test/oauth/callback", true},
        {"*/callback", "https://x.test/callback/more", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXcYb", false},
        {"a*b*c", "abc", true},
        {"a*a", "a", false},
        {"*", "", true},
        {"**", "anything", true},
        {"exact", "exact", true},
        {"exact", "Exact", false},
        {"exact", "exactly", false},
        {"", "", true},
        {"", "x", false},
        {"https://*.test/*/done", "https://a.test/b/c/done", true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.pattern + " ~ " + row.text);
        EXPECT_EQ(UnicodeText::matchesWildcard(row.pattern, row.text), row.matches);
        // The same pattern goes into both fields, which shows that the two methods follow the same
        // matching rules as the plain function.
        const AuthSpec auth{.successURLPattern = row.pattern, .observeRequestPattern = row.pattern};
        EXPECT_EQ(auth.matchesSuccessURL(row.text), row.matches);
        EXPECT_EQ(auth.matchesObservedRequest(row.text), row.matches);
    }
    // No pattern at all matches nothing, not even an empty text, whereas an empty pattern does
    // match an empty text in the table above.
    const AuthSpec withoutPatterns;
    EXPECT_FALSE(withoutPatterns.matchesSuccessURL(""));
    EXPECT_FALSE(withoutPatterns.matchesObservedRequest("anything"));
}

TEST(CaptureSpec, Extract) {
    struct Case {
        std::optional<std::string> jsonPath;
        std::string raw;
        std::optional<std::string> expected;
    };
    // Without a path, the trimmed text is the result, and nothing left after trimming means no
    // value. With a path, the text must be complete JSON; a non-empty string or a number is taken,
    // the number as text (42 gives "42"), while true, null and an empty string give nothing. JSON
    // itself allows just four kinds of white space, so the no-break space in the last row has to
    // be trimmed before parsing.
    const std::vector<Case> cases = {
        {std::nullopt, "  tok  ", "tok"},
        {std::nullopt, "\n\ttok\r\n", "tok"},
        {std::nullopt, " \n ", std::nullopt},
        {std::nullopt, "", std::nullopt},
        {"$.t", R"({"t": 42})", "42"},
        {"$.t", R"({"t": 0.5})", "0.5"},
        {"$.t", R"( {"t": "abc"} )", "abc"},
        {"$.t", R"({"t": true})", std::nullopt},
        {"$.t", R"({"t": ""})", std::nullopt},
        {"$.t", R"({"t": null})", std::nullopt},
        {"$.t", R"({"u": "x"})", std::nullopt},
        {"$.t", "not json", std::nullopt},
        {"$.t", R"({"t": "x")", std::nullopt},
        {"$.a[0].b", R"({"a": [{"b": "deep"}]})", "deep"},
        // Unicode white space and line breaks: no-break space, ideographic space, NEL, LS, PS.
        {std::nullopt, "\u00A0tok\u3000", "tok"},
        {std::nullopt, "\u2028\u0085 tok\u2029", "tok"},
        {std::nullopt, "\u00A0\u2003\u2029", std::nullopt},
        {"$.t", "\u00A0{\"t\": \"abc\"}\u2028", "abc"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.raw);
        // Only the path is set, so the result depends on that and the raw text; where the value
        // was captured from plays no part.
        CaptureSpec capture;
        capture.jsonPath = row.jsonPath;
        EXPECT_EQ(capture.extract(row.raw), row.expected);
    }
}

TEST(BuiltInProfiles, MatchTheirReferenceForm) {
    // Both variables are cleared before the profiles are built, because a host set on the machine
    // that runs the tests would end up in the URLs compared below.
    const tandrel::test::ScopedEnv defaults(
        {{"TANDREL_ANTHROPIC_API_URL", std::nullopt}, {"TANDREL_CHATGPT_URL", std::nullopt}});
    const ProviderProfile claude = ProviderProfile::claudeCode();
    // Every window the service reports, each shown only when it is not null.
    auto window = [](std::string id, std::string label) {
        // The id is copied, not moved, because the paths below are built from it: five_hour gives
        // $.five_hour.utilization and $.five_hour.resets_at. The label is used once and can be
        // moved.
        return QuotaSpec{.id = id,
                         .label = std::move(label),
                         .unit = "",
                         .used = ValueRef::path("$." + id + ".utilization"),
                         .remaining = std::nullopt,
                         .limit = ValueRef::number(100),
                         .resetsAt = ValueRef::path("$." + id + ".resets_at"),
                         .resetsAtFormat = std::nullopt,
                         .resetsInSeconds = std::nullopt,
                         .windowSeconds = std::nullopt,
                         .isOptional = true};
    };
    EXPECT_EQ(claude.id, "claude-code");
    EXPECT_EQ(claude.label, "Claude Code");
    EXPECT_EQ(
        claude.request,
        (RequestSpec{"https://api.anthropic.com/api/oauth/usage", "GET",
                     std::map<std::string, std::string>{{"Authorization", "Bearer {{credential}}"},
                                                        {"anthropic-beta", "oauth-2025-04-20"},
                                                        {"accept", "application/json"},
                                                        {"User-Agent", "claude-code/2.1.69"}},
                     std::nullopt}));
    EXPECT_EQ(claude.recognizedBy, "$.five_hour");
    // The listed limits first, each kind by itself; the top-level windows after them.
    std::vector<std::string> ids;
    for (const QuotaSpec& spec : claude.quotas)
        ids.push_back(spec.id);
    // five_hour, seven_day and extra_usage appear twice on purpose of the order: the earlier spec
    // is read first, and a later one with the same id serves as its fallback, so it adds no second
    // entry to the payload.
    EXPECT_EQ(ids, (std::vector<std::string>{"five_hour", "seven_day",
                                             "seven_day_{scope.model.display_name}", "five_hour",
                                             "seven_day", "seven_day_opus", "seven_day_sonnet",
                                             "extra_usage", "extra_usage"}));
    // The kinds are listed in the order of the first three specs, so spec 1 takes the elements of
    // kind weekly_all. Each spec filters the same list, which keeps one kind from being shown
    // under the name of another.
    for (std::size_t at = 0; at < 3; ++at) {
        const std::string kinds[] = {"session", "weekly_all", "weekly_scoped"};
        ASSERT_TRUE(claude.quotas[at].each) << at;
        EXPECT_EQ(*claude.quotas[at].each,
                  (QuotaExpansion{"$.limits", ValueCondition{"$.kind", JSONValue(kinds[at])}}));
        EXPECT_EQ(claude.quotas[at].used, ValueRef::path("$.percent"));
        EXPECT_EQ(claude.quotas[at].state, ValueRef::path("$.severity"));
    }
    // Specs 3 to 6 are the top-level windows; the first and the last of them are compared in full,
    // with the helper's optional flag included.
    EXPECT_EQ(claude.quotas[3], window("five_hour", "5-hour limit"));
    EXPECT_EQ(claude.quotas[6], window("seven_day_sonnet", "Weekly Sonnet limit"));

    const ProviderProfile codex = ProviderProfile::codex();
    EXPECT_EQ(codex.id, "codex");
    EXPECT_EQ(codex.label, "Codex");
    EXPECT_EQ(codex.request.url, "https://chatgpt.com/backend-api/wham/usage");
    EXPECT_EQ(codex.request.headers,
              (std::map<std::string, std::string>{{"Authorization", "Bearer {{credential}}"},
                                                  {"Accept", "application/json"}}));
    // The checks below go up to index 6, so the count is settled first.
    ASSERT_EQ(codex.quotas.size(), 7u);
    EXPECT_EQ(codex.quotas.at(0).used, ValueRef::path("$.rate_limit.primary_window.used_percent"));
    // The reply gives the length of the window, so the name can be worked out from that and need
    // not be fixed to one duration.
    EXPECT_EQ(codex.quotas.at(0).windowSeconds,
              ValueRef::path("$.rate_limit.primary_window.limit_window_seconds"));
    EXPECT_EQ(codex.quotas.at(1).used,
              ValueRef::path("$.rate_limit.secondary_window.used_percent"));
    EXPECT_EQ(codex.quotas.at(0).limit, ValueRef::number(100));
    // There is no condition beside the path, so every element of this list is considered, unlike
    // the filtered lists of the other profile.
    EXPECT_EQ(codex.quotas.at(2).each, QuotaExpansion{"$.additional_rate_limits"});
    EXPECT_EQ(codex.quotas.at(6).balance, ValueRef::path("$.credits.balance"));
    // Neither section is given, so callers get the resolved defaults: credential mode and the grey
    // "?" brand.
    EXPECT_EQ(codex.auth, std::nullopt);
    EXPECT_EQ(codex.brand, std::nullopt);
}

TEST(BuiltInProfiles, HostsFollowTheEnvironment) {
    {
        // One address ends in a slash and the other does not, and both must give exactly one slash
        // before the path. The block limits how long these values are in force.
        const tandrel::test::ScopedEnv hosts(
            {{"TANDREL_ANTHROPIC_API_URL", "http://127.0.0.1:8443/"},
             {"TANDREL_CHATGPT_URL", "http://127.0.0.1:9443"}});
        EXPECT_EQ(ProviderProfile::claudeCode().request.url,
                  "http://127.0.0.1:8443/api/oauth/usage");
        EXPECT_EQ(ProviderProfile::codex().request.url,
                  "http://127.0.0.1:9443/backend-api/wham/usage");
    }
    // Text that needs escaping in JSON still ends up verbatim in the URL.
    EXPECT_EQ(ProviderProfile::decode(claudeCodeProfileText("https://a\"b"))->request.url,
              "https://a\"b/api/oauth/usage");
}

// Pairings name the two tools by these ids; the phone knows them by the same wire text.
TEST(ProviderProfile, TheBuiltInProfilesCarryTheNamedIDs) {
    // These two checks tie the profiles to the constants; the next two tie the constants to the
    // literal text. If a profile and its constant were renamed together, only the literals would
    // show it.
    EXPECT_EQ(ProviderProfile::claudeCode().id, ProviderProfile::claudeCodeID);
    EXPECT_EQ(ProviderProfile::codex().id, ProviderProfile::codexID);
    EXPECT_EQ(ProviderProfile::claudeCodeID, "claude-code");
    EXPECT_EQ(ProviderProfile::codexID, "codex");
}

} // namespace
