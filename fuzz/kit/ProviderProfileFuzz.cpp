// Provider profile decoding, quota evaluation of a reply, capture extraction and the URL
// matchers. Input: profile text, NUL, reply text, NUL, a captured or visited text. Properties:
// evaluation keeps one quota per spec in order (an optional one may be left out, a list gives
// at most its cap, a fallback whose id is taken is left out), with finite amounts, negative
// only for a balance.
#include "fuzz/FuzzSupport.h"
#include "kit/JSONValue.h"
#include "kit/ProfileExecutor.h"
#include "kit/ProviderProfile.h"
#include "kit/StoredCredential.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace quotrix;
using tandrel::fuzz::require;

namespace {

// The input up to the next NUL, consuming it.
std::string_view nextPart(std::string_view& input) {
    const std::size_t end = input.find('\0');
    const std::string_view part = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    return part;
}

const Timestamp now = timestampFromSecondsSince1970(1735787045.6); // 2025-01-02T03:04:05.6Z

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = tandrel::fuzz::text(data, size);
    const std::string_view profileText = nextPart(input);
    const std::string_view replyText = nextPart(input);
    const std::string_view captured = input;

    const Decoded<ProviderProfile> decoded = ProviderProfile::decode(profileText);
    if (!decoded) {
        require(!decoded.error().message.empty() ||
                    decoded.error().kind != DecodingError::Kind::dataCorrupted,
                "a data-corrupted error says why");
        return 0;
    }
    const ProviderProfile& profile = *decoded;

    const Decoded<JSONValue> reply = JSONValue::parse(replyText);
    const QuotaPayload payload =
        ProfileExecutor::payload(profile, reply ? *reply : JSONValue(), now);
    // Each spec on its own gives its quota (none only when it is optional), or up to the cap
    // for a list; together they give the same quotas in the profile's order, less the optional
    // ones whose id an earlier quota has.
    std::vector<Quota> expected;
    for (const QuotaSpec& spec : profile.quotas) {
        ProviderProfile single = profile;
        single.quotas = {spec};
        const QuotaPayload alone =
            ProfileExecutor::payload(single, reply ? *reply : JSONValue(), now);
        if (spec.each)
            require(alone.quotas.size() <= QuotaExpansion::maximumQuotas, "a list is capped");
        else
            require(alone.quotas.size() == 1 || (spec.isOptional && alone.quotas.empty()),
                    "one quota per spec, none only for an optional one");
        for (const Quota& quota : alone.quotas) {
            const bool taken = std::any_of(expected.begin(), expected.end(),
                                           [&](const Quota& q) { return q.id == quota.id; });
            if (!taken || !(spec.isOptional || spec.each))
                expected.push_back(quota);
        }
    }
    require(payload.quotas.size() == expected.size(), "fallbacks are left out, nothing else");
    for (std::size_t at = 0; at < expected.size(); ++at) {
        const Quota& quota = payload.quotas[at];
        Quota lent = expected[at];
        lent.resetsAt = quota.resetsAt; // a fallback may lend its reset time
        require(quota == lent, "quotas keep the profile's order and their amounts");
        require(std::isfinite(quota.used) && (quota.used >= 0 || quota.isBalance()),
                "used is finite, negative only for a balance in debt");
        require(std::isfinite(quota.limit) && quota.limit >= 0, "limit is finite, not negative");
    }
    if (reply)
        (void)ProfileExecutor::replyError(profile, *reply);
    (void)payload.encode();

    const AuthSpec auth = profile.resolvedAuth();
    (void)auth.matchesSuccessURL(captured);
    (void)auth.matchesObservedRequest(captured);
    if (auth.capture)
        for (const CaptureSpec& capture : *auth.capture)
            (void)capture.extract(captured);
    (void)profile.resolvedCredential();
    (void)profile.resolvedBrand().rgb();
    (void)profile.resolvedHeaders(captured);
    (void)StoredCredential::fromKey(std::string(captured)).requestHeaders(profile);
    return 0;
}
