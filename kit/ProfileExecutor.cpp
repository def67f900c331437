#include "kit/ProfileExecutor.h"

#include <cmath>
#include <tuple>

namespace quotrix::ProfileExecutor {
namespace {

// A finite number, or no value for an unknown amount.
std::optional<double> readNumber(const ValueRef& reference, const JSONValue& reply) {
    switch (reference.kind) {
    case ValueRef::Kind::path: {
        const auto selected = evaluate(reference.text, reply);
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

// The value a reset reference stands for, before its format is applied.
std::optional<JSONValue> rawResetValue(const ValueRef& reference, const JSONValue& reply) {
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
    const auto number = raw->numberValue();
    if (!number)
        return std::nullopt;
    switch (format) {
    case ResetFormat::epochSeconds:
        return timestampFromSecondsSince1970(*number);
    case ResetFormat::epochMs:
        return timestampFromSecondsSince1970(*number / 1000);
    case ResetFormat::secondsFromNow:
        return now + Seconds(*number);
    case ResetFormat::minutesFromNow:
        return now + Seconds(*number * 60);
    case ResetFormat::iso8601:
        break;
    }
    return std::nullopt;
}

std::optional<Timestamp> resetTime(const QuotaSpec& spec, const JSONValue& reply, Timestamp now) {
    if (auto at = resetTime(spec.resetsAt, spec.resetsAtFormat, reply, now))
        return at;
    return resetTime(spec.resetsInSeconds, ResetFormat::secondsFromNow, reply, now);
}

std::optional<Quota> evaluateQuota(const QuotaSpec& spec, const JSONValue& reply, Timestamp now) {
    const auto readLimit = readNumber(spec.limit, reply);
    const double limit = std::max(readLimit.value_or(0), 0.0);
    const auto used = usedAmount(spec, reply, limit);
    // A window the reply leaves out or reports as null; a constant null limit means no limit.
    if (spec.isOptional && (!used || (!readLimit && spec.limit.kind != ValueRef::Kind::null)))
        return std::nullopt;
    // Used 0 of limit 0 is how a payload marks a quota that could not be evaluated.
    Quota quota{spec.id,          spec.label, used.value_or(0),
                used ? limit : 0, spec.unit,  resetTime(spec, reply, now)};
    const auto length = spec.windowSeconds ? readNumber(*spec.windowSeconds, reply) : std::nullopt;
    if (const auto name = length ? windowName(*length) : std::nullopt)
        std::tie(quota.id, quota.label) = *name;
    return quota;
}

} // namespace

QuotaPayload payload(const ProviderProfile& profile, const JSONValue& reply, Timestamp now) {
    QuotaPayload result;
    result.provider = {profile.id, profile.label};
    result.fetchedAt = now;
    result.ok = true;
    result.quotas.reserve(profile.quotas.size());
    for (const QuotaSpec& spec : profile.quotas)
        if (auto quota = evaluateQuota(spec, reply, now))
            result.quotas.push_back(std::move(*quota));
    return result;
}

std::optional<QuotaError> replyError(const ProviderProfile& profile, const JSONValue& reply) {
    for (const ReplyErrorRule& rule : profile.replyErrors) {
        const auto selected = evaluate(rule.path, reply);
        if (selected && *selected == rule.equals)
            return rule.error;
    }
    return std::nullopt;
}

bool isRecognized(const ProviderProfile& profile, const JSONValue& reply) {
    return profile.recognizedBy && evaluate(*profile.recognizedBy, reply).has_value();
}

} // namespace quotrix::ProfileExecutor
