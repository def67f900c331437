/*
 * Interprets a profile's quota specs against one parsed JSON reply. `payload` walks the specs in
 * order and evaluates each against the whole reply or, when it has `each`, against the elements of
 * a list; both ways end in `evaluateQuota`, which reads the amounts, scales them, and adds reset
 * time, state and name. A value that cannot be read travels as an empty optional, and
 * `evaluateQuota` decides whether that drops the quota or keeps it as 0 of 0. Nothing is shared
 * between calls: `now` is passed down, so relative resets and periods count from the same instant.
 * `replyError` and `isRecognized` are separate tests on the same reply.
 */
#include "kit/ProfileExecutor.h"

#include "kit/UnicodeText.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>

namespace quotrix::ProfileExecutor {
namespace {

// A finite number, or no value for an unknown amount.
std::optional<double> readNumber(const ValueRef& reference, const JSONValue& reply) {
    switch (reference.kind) {
    case ValueRef::Kind::path: {
        const auto selected = evaluate(reference.text, reply);
        // The fallback stands in only for nothing or null. A selected value that has no number,
        // such as an object, stays unread instead of taking the fallback. The recursion ends after
        // one step and puts the fallback through the finite check.
        if ((!selected || selected->isNull()) && reference.fallback)
            return readNumber(ValueRef::number(*reference.fallback), reply);
        return selected ? selected->numberValue() : std::nullopt;
    }
    case ValueRef::Kind::sum: {
        const double total = sum(reference.text, reply);
        return std::isfinite(total) ? std::optional(total) : std::nullopt;
    }
    case ValueRef::Kind::number:
        return std::isfinite(reference.constant) ? std::optional(reference.constant) : std::nullopt;
    case ValueRef::Kind::string:
        return JSONValue(reference.text).numberValue();
    case ValueRef::Kind::null:
        return std::nullopt;
    }
    return std::nullopt;
}

// `limit` has to be in the same unscaled units as the reply's amounts, because the remaining
// amount is subtracted from it here. When `remaining` is set, `used` is not consulted, even if
// `remaining` cannot be read. Negative amounts count as unreadable. More remaining than the limit
// gives 0: limit 100 with 120 remaining is 0 used, not -20.
std::optional<double> usedAmount(const QuotaSpec& spec, const JSONValue& reply, double limit) {
    if (spec.remaining) {
        const auto remaining = readNumber(*spec.remaining, reply);
        if (!remaining || *remaining < 0)
            return std::nullopt;
        return std::max(limit - *remaining, 0.0);
    }
    if (spec.used) {
        const auto used = readNumber(*spec.used, reply);
        if (!used || *used < 0)
            return std::nullopt;
        return used;
    }
    return std::nullopt;
}

// The start of the next day, week (Monday) or month after `now`, in UTC.
std::optional<Timestamp> nextPeriodStart(std::string_view word, Timestamp now) {
    using namespace std::chrono;
    const double seconds = std::floor(secondsSince1970(now));
    // This has to come before the cast below, since converting a NaN, an infinity or a double too
    // large for long long is undefined behaviour.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15)
        return std::nullopt;
    const sys_days today =
        floor<days>(sys_seconds(std::chrono::seconds(static_cast<long long>(seconds))));
    std::optional<sys_days> next;
    // The words are matched exactly, so "Daily" leaves `next` empty and gives no time.
    if (word == "daily")
        next = today + days(1);
    else if (word == "weekly") {
        // Weekday subtraction wraps to 0...6: a Wednesday gives 5 days ahead, a Monday gives 0.
        // The 0 is turned into 7 so that the result lies after `now` and is not the midnight
        // already past.
        const days ahead = Monday - weekday(today);
        next = today + (ahead == days(0) ? days(7) : ahead);
    } else if (word == "monthly") {
        const year_month_day date(today);
        // The month is added before a day is attached, so 31 January cannot become an invalid 31
        // February. Adding to a year and month carries over: December 2023 becomes 1 January 2024.
        next = sys_days((date.year() / date.month() + months(1)) / 1);
    }
    if (!next)
        return std::nullopt;
    return timestampFromSecondsSince1970(
        static_cast<double>(duration_cast<std::chrono::seconds>(next->time_since_epoch()).count()));
}

// The value a reset reference stands for, before its format is applied.
std::optional<JSONValue> rawResetValue(const ValueRef& reference, const JSONValue& reply) {
    // Keeps the JSON kind instead of converting to a number, because `resetTime` treats text and
    // numbers differently. `serviceState` uses it too, to read its word from a path or a constant.
    switch (reference.kind) {
    case ValueRef::Kind::path: {
        auto selected = evaluate(reference.text, reply);
        if (!selected || selected->isNull())
            return std::nullopt;
        return selected;
    }
    case ValueRef::Kind::sum:
        return JSONValue(sum(reference.text, reply));
    case ValueRef::Kind::number:
        return JSONValue(reference.constant);
    case ValueRef::Kind::string:
        return JSONValue(reference.text);
    case ValueRef::Kind::null:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Timestamp> resetTime(const std::optional<ValueRef>& resetsAt,
                                   std::optional<ResetFormat> resetsAtFormat,
                                   const JSONValue& reply, Timestamp now) {
    if (!resetsAt)
        return std::nullopt;
    const auto raw = rawResetValue(*resetsAt, reply);
    if (!raw)
        return std::nullopt;
    const ResetFormat format = resetsAtFormat.value_or(ResetFormat::iso8601);
    if (format == ResetFormat::iso8601) {
        // A number goes through its text form, which is never a date-time.
        const bool readable =
            raw->kind() == JSONValue::Kind::string ||
            (raw->kind() == JSONValue::Kind::number && std::isfinite(*raw->asNumber()));
        const auto text = readable ? raw->stringValue() : std::nullopt;
        if (!text || text->empty())
            return std::nullopt;
        return ContractTime::parseLenient(*text);
    }
    // Handled before the numeric read below, because a word such as "weekly" has no number and
    // would be lost there. A value without text becomes "", which matches no period.
    if (format == ResetFormat::period)
        return nextPeriodStart(raw->stringValue().value_or(""), now);
    const auto number = raw->numberValue();
    if (!number)
        return std::nullopt;
    switch (format) {
    case ResetFormat::epochSeconds:
        return timestampFromSecondsSince1970(*number);
    case ResetFormat::epochMs:
        // 1700000000000 ms becomes 1700000000 s.
        return timestampFromSecondsSince1970(*number / 1000);
    case ResetFormat::secondsFromNow:
        return now + Seconds(*number);
    case ResetFormat::minutesFromNow:
        return now + Seconds(*number * 60);
    // Both formats have returned above; they are listed so that the switch names every enumerator.
    case ResetFormat::iso8601:
    case ResetFormat::period:
        break;
    }
    return std::nullopt;
}

// `resetsInSeconds` is tried whenever `resetsAt` yields no time, whether it is unset, null or
// unparseable. `resetsAtFormat` applies to `resetsAt` only.
std::optional<Timestamp> resetTime(const QuotaSpec& spec, const JSONValue& reply, Timestamp now) {
    if (auto at = resetTime(spec.resetsAt, spec.resetsAtFormat, reply, now))
        return at;
    return resetTime(spec.resetsInSeconds, ResetFormat::secondsFromNow, reply, now);
}

// What amounts in minor units are multiplied by: 1 without an exponent, no value when the
// exponent cannot be read (the amounts' size is then unknown).
std::optional<double> amountScale(const QuotaSpec& spec, const JSONValue& reply) {
    if (!spec.exponent)
        return 1.0;
    const auto exponent = readNumber(*spec.exponent, reply);
    // Only whole exponents from 0 to 9 pass. An exponent of 2 gives 0.01, so 1250 minor units
    // become 12.5. The smallest scale is 1e-9, never zero, which `evaluateQuota` relies on when it
    // divides by it.
    if (!exponent || *exponent < 0 || *exponent > 9 || *exponent != std::floor(*exponent))
        return std::nullopt;
    return std::pow(10.0, -*exponent);
}

std::string unitOf(const QuotaSpec& spec, const JSONValue& reply) {
    constexpr std::size_t longestUnit = 16;
    // The profile's own unit is the answer whenever the path selects nothing, the value has no
    // text, or the label made from it is empty.
    if (spec.unitFrom)
        if (const auto selected = evaluate(*spec.unitFrom, reply))
            if (auto text = selected->stringValue()) {
                std::string unit = UnicodeText::displayLabel(*text, longestUnit);
                if (!unit.empty())
                    return unit;
            }
    return spec.unit;
}

// The service's word on a quota, in the words services use for it.
std::optional<QuotaState> serviceState(const QuotaSpec& spec, const JSONValue& reply) {
    if (!spec.state)
        return std::nullopt;
    const auto selected = rawResetValue(*spec.state, reply);
    const auto word = selected ? selected->stringValue() : std::nullopt;
    if (!word)
        return std::nullopt;
    const std::string lower = UnicodeText::asciiLowerCased(UnicodeText::trimmed(*word));
    for (const std::string_view normal : {"normal", "ok"})
        if (lower == normal)
            return QuotaState::normal;
    for (const std::string_view near : {"warning", "near_limit", "approaching"})
        if (lower == near)
            return QuotaState::nearLimit;
    for (const std::string_view usedUp : {"critical", "exceeded", "used_up", "exhausted"})
        if (lower == usedUp)
            return QuotaState::usedUp;
    return std::nullopt;
}

// `text` with the window's name for `windowPlaceholder`, lower-cased after the text's start.
std::string withWindowName(const std::string& text, const std::string& name) {
    const std::size_t at = text.find(QuotaSpec::windowPlaceholder);
    if (at == std::string::npos)
        return text;
    // The first occurrence decides the case for all of them. With the name "Weekly limit", "Team
    // {@window}" becomes "Team weekly limit", while "{@window} (Team)" keeps the capital.
    std::string inserted = name;
    if (at > 0 && !inserted.empty() && inserted[0] >= 'A' && inserted[0] <= 'Z')
        inserted[0] = static_cast<char>(inserted[0] - 'A' + 'a');
    return UnicodeText::replacingAll(text, QuotaSpec::windowPlaceholder, inserted);
}

void nameByWindow(const QuotaSpec& spec, const JSONValue& reply, Quota& quota) {
    const auto length = spec.windowSeconds ? readNumber(*spec.windowSeconds, reply) : std::nullopt;
    const auto name = length ? windowName(*length) : std::nullopt;
    // One placeholder, in the id or the label, is enough to keep the spec's own wording. Without
    // one, a known window name replaces both id and label, and an unknown length leaves them as
    // they are.
    const bool placed = quota.id.find(QuotaSpec::windowPlaceholder) != std::string::npos ||
                        quota.label.find(QuotaSpec::windowPlaceholder) != std::string::npos;
    if (!placed) {
        if (name)
            std::tie(quota.id, quota.label) = *name;
        return;
    }
    quota.id = withWindowName(quota.id, name ? name->first : "window");
    quota.label = withWindowName(quota.label, name ? name->second : "Limit");
}

// One quota of `spec` read in `scope` (the reply, or one element of an expanded list).
std::optional<Quota> evaluateQuota(const QuotaSpec& spec, const JSONValue& scope, std::string id,
                                   std::string label, Timestamp now) {
    if (std::any_of(spec.absentWhen.begin(), spec.absentWhen.end(),
                    [&](const ValueCondition& absent) { return absent.holds(scope); }))
        return std::nullopt;
    const auto scale = amountScale(spec, scope);
    const bool usedUp = spec.usedUpWhen && spec.usedUpWhen->holds(scope);
    Quota quota{std::move(id),       std::move(label),           0, 0,
                unitOf(spec, scope), resetTime(spec, scope, now)};
    // The spec's used-up condition outranks the service's state word, which is then not read.
    quota.state = usedUp ? std::optional(QuotaState::usedUp) : serviceState(spec, scope);
    // A balance returns from this block, so limit, used amount and window length are not read for
    // it. Unlike used amounts, a balance may be negative. `used` mirrors it: 1250 with exponent 2
    // sets both to 12.5.
    if (spec.balance) {
        const auto amount = readNumber(*spec.balance, scope);
        if (!amount || !scale) {
            if (spec.isOptional)
                return std::nullopt;
            quota.state.reset();
            return quota;
        }
        quota.balance = quota.used = *amount * *scale;
        return quota;
    }
    const auto readLimit = readNumber(spec.limit, scope);
    const double limit = std::max(readLimit.value_or(0), 0.0) * scale.value_or(0);
    // The limit is divided back into minor units for the subtraction in `usedAmount`, and the
    // result is scaled afterwards. Limit 5000, remaining 1250 and exponent 2 give a limit of 50,
    // then 5000 - 1250 = 3750, then 37.5 used.
    auto used = scale ? usedAmount(spec, scope, limit / *scale) : std::nullopt;
    if (used)
        *used *= *scale;
    // A window the reply leaves out or reports as null; a constant null limit means no limit.
    if (spec.isOptional && (!used || (!readLimit && spec.limit.kind != ValueRef::Kind::null)))
        return std::nullopt;
    // Used 0 of limit 0 is how a payload marks a quota that could not be evaluated.
    quota.used = used.value_or(0);
    quota.limit = used ? limit : 0;
    // The service's word wins over its amounts: 80 of 100 is raised to 100, while 120 of 100 stays
    // 120.
    if (usedUp && quota.limit > 0)
        quota.used = std::max(quota.used, quota.limit);
    // A quota with unknown amounts carries no state, even if the service reported one.
    if (!used)
        quota.state.reset();
    nameByWindow(spec, scope, quota);
    return quota;
}

// `pattern` with every "{member.path}" replaced by the element's text there; no value when one
// of them reads nothing. "{@...}" placeholders are kept for later.
std::optional<std::string> filledTemplate(std::string_view pattern, const JSONValue& element) {
    std::string result;
    std::size_t at = 0;
    while (at < pattern.size()) {
        const std::size_t open = pattern.find('{', at);
        const std::size_t close =
            open == std::string_view::npos ? open : pattern.find('}', open + 1);
        // Without a complete "{...}" ahead, the rest is copied literally, so "a{b" stays "a{b".
        if (close == std::string_view::npos) {
            result.append(pattern.substr(at));
            break;
        }
        result.append(pattern.substr(at, open - at));
        const std::string_view name = pattern.substr(open + 1, close - open - 1);
        if (name.starts_with('@')) {
            result.append(pattern.substr(open, close - open + 1));
        } else {
            const auto selected = evaluate("$." + std::string(name), element);
            const auto text = selected ? selected->stringValue() : std::nullopt;
            // One blank or missing member fails the whole template, which makes `expandedQuotas`
            // skip the element.
            if (!text || UnicodeText::trimmed(*text).empty())
                return std::nullopt;
            result.append(*text);
        }
        at = close + 1;
    }
    return result;
}

// A quota id made of a service's text: lower-case ASCII letters and digits joined by "_"; the
// window placeholder is kept for the window's name.
std::string identifier(std::string_view text) {
    const std::size_t placeholder = text.find(QuotaSpec::windowPlaceholder);
    // Each side is normalised on its own so that the placeholder's braces survive: "Team A
    // {@window}" becomes "team_a_{@window}".
    if (placeholder != std::string_view::npos) {
        const std::string before = identifier(text.substr(0, placeholder));
        const std::string after =
            identifier(text.substr(placeholder + QuotaSpec::windowPlaceholder.size()));
        return before + (before.empty() ? "" : "_") + std::string(QuotaSpec::windowPlaceholder) +
               (after.empty() ? "" : "_") + after;
    }
    std::string id;
    for (const char c : UnicodeText::asciiLowerCased(text)) {
        // Every other byte, non-ASCII ones included, is a separator, and runs of them collapse
        // into one "_". "Model 4.5 (Fast)" becomes "model_4_5_fast". Text without letters or
        // digits gives "", which callers must handle.
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            id += c;
        else if (!id.empty() && id.back() != '_')
            id += '_';
    }
    while (!id.empty() && id.back() == '_')
        id.pop_back();
    return id;
}

// The quotas of a spec that expands over a list, at most `QuotaExpansion::maximumQuotas`.
std::vector<Quota> expandedQuotas(const QuotaSpec& spec, const JSONValue& reply, Timestamp now) {
    // Requires `spec.each` to be set, which `payload` checks before calling.
    constexpr std::size_t longestLabel = 64;
    std::vector<Quota> result;
    const auto list = evaluate(spec.each->path, reply);
    // Points into `list`, which therefore has to outlive the loop.
    const JSONValue::Array* elements = list ? list->asArray() : nullptr;
    if (elements == nullptr)
        return result;
    for (const JSONValue& element : *elements) {
        // The cap counts quotas produced, not elements visited, so skipped elements take up no
        // place.
        if (result.size() == QuotaExpansion::maximumQuotas)
            break;
        if (spec.each->where && !spec.each->where->holds(element))
            continue;
        const auto id = filledTemplate(spec.id, element);
        const auto label = filledTemplate(spec.label, element);
        if (!id || !label || identifier(*id).empty())
            continue;
        if (auto quota = evaluateQuota(spec, element, identifier(*id),
                                       UnicodeText::displayLabel(*label, longestLabel), now))
            result.push_back(std::move(*quota));
    }
    return result;
}

} // namespace

QuotaPayload payload(const ProviderProfile& profile, const JSONValue& reply, Timestamp now) {
    QuotaPayload result;
    result.provider = {profile.id, profile.label};
    result.fetchedAt = now;
    result.ok = true;
    result.quotas.reserve(profile.quotas.size());
    // False when an earlier quota has the id; that one then takes the reset time it lacks.
    auto addOnce = [&](Quota quota) {
        const auto earlier = std::find_if(result.quotas.begin(), result.quotas.end(),
                                          [&](const Quota& other) { return other.id == quota.id; });
        if (earlier == result.quotas.end()) {
            result.quotas.push_back(std::move(quota));
            return;
        }
        if (!earlier->resetsAt)
            earlier->resetsAt = quota.resetsAt;
    };
    // Spec order matters, because the first quota with an id keeps its place. Expanded and
    // optional quotas go through `addOnce`; a plain required one is appended even when its id is
    // already there. Ids are compared after window naming, so two specs that read the same window
    // can meet under one id.
    for (const QuotaSpec& spec : profile.quotas) {
        if (spec.each) {
            for (Quota& quota : expandedQuotas(spec, reply, now))
                addOnce(std::move(quota));
        } else if (auto quota = evaluateQuota(spec, reply, spec.id, spec.label, now)) {
            if (spec.isOptional)
                addOnce(std::move(*quota));
            else
                result.quotas.push_back(std::move(*quota));
        }
    }
    return result;
}

// `payload` sets `ok` without consulting these rules, so an error reply has to be caught here.
std::optional<QuotaError> replyError(const ProviderProfile& profile, const JSONValue& reply) {
    for (const ReplyErrorRule& rule : profile.replyErrors) {
        if (rule.when.holds(reply))
            return rule.error;
    }
    return std::nullopt;
}

bool isRecognized(const ProviderProfile& profile, const JSONValue& reply) {
    // Only presence counts: a member that is there but null still recognises the reply.
    return profile.recognizedBy && evaluate(*profile.recognizedBy, reply).has_value();
}

} // namespace quotrix::ProfileExecutor
