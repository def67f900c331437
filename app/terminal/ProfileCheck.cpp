/*
 * Checks a provider profile, and optionally a saved reply, and reports the result as text with an
 * exit status. run reads the files, decodes the profile, prints its summary and then passes the
 * reply to judgeReply. That function gives a real usage client a session that returns the saved
 * body, so the verdict comes from the client's own code without any network traffic. The describe
 * helpers turn the parts of a profile into the phrases that summary joins.
 */
#include "app/terminal/ProfileCheck.h"

#include "app/flow/FrontEndServices.h"
#include "app/terminal/CommandLine.h"
#include "kit/Derivation.h"
#include "kit/HTTPTransport.h"
#include "kit/JSONValue.h"
#include "kit/ProfileExecutor.h"
#include "kit/StoredCredential.h"
#include "kit/UsageClient.h"

#include <cstdio>
#include <mutex>
#include <sstream>

namespace tandrel::ProfileCheck {
namespace {

// Answers every request with one saved 200 reply and remembers the last request; sends nothing.
class SavedReplySession final : public quotrix::HTTPSession {
public:
    explicit SavedReplySession(std::string body) : body_(std::move(body)) {}

    // The stop token is ignored because the answer is ready at once. The request is copied under
    // the lock, so lastRequest can read it after the client is done.
    quotrix::HTTPResult send(const quotrix::HTTPRequest& request, std::stop_token) override {
        std::lock_guard lock(mutex_);
        lastRequest_ = request;
        return quotrix::HTTPResponse{200, body_};
    }

    std::optional<quotrix::HTTPRequest> lastRequest() const {
        std::lock_guard lock(mutex_);
        return lastRequest_;
    }

private:
    std::string body_;
    // Mutable so that the const lastRequest can lock it.
    mutable std::mutex mutex_;
    // Stays empty when the client gives up before it sends anything, which judgeReply relies on.
    std::optional<quotrix::HTTPRequest> lastRequest_;
};

std::string describeRef(const quotrix::ValueRef& ref) {
    // A path is printed bare and a literal string in quotes, so $.plan and "plan" cannot be
    // mistaken for each other.
    switch (ref.kind) {
    case quotrix::ValueRef::Kind::path:
        return ref.text;
    case quotrix::ValueRef::Kind::sum:
        return "sum of " + ref.text;
    case quotrix::ValueRef::Kind::number: {
        // Streamed rather than passed to std::to_string, which would write a floating-point 100 as
        // 100.000000.
        std::ostringstream text;
        text << ref.constant;
        return text.str();
    }
    case quotrix::ValueRef::Kind::string:
        return "\"" + ref.text + "\"";
    case quotrix::ValueRef::Kind::null:
        return "null";
    }
    // Reached just for a value outside the enumerators. The switch has no default, so a compiler
    // that checks switches can point out a newly added kind.
    return "?";
}

// "$.kind is weekly_scoped".
std::string describeCondition(const quotrix::ValueCondition& condition) {
    // The text is tried first, then the boolean, and what is neither reads as null.
    const quotrix::JSONValue& equals = condition.equals;
    return condition.path + " is " +
           equals.stringValue().value_or(equals.asBool() ? (*equals.asBool() ? "true" : "false")
                                                         : "null");
}

// A quota spec on one line: where its numbers come from and when it is left out.
std::string describeQuota(const quotrix::QuotaSpec& quota) {
    // Optional parts add their own leading comma, so the line stays well formed whichever are
    // absent. A quota "week" labelled "Weekly" with used at $.used and a constant limit of 100
    // reads: week "Weekly": used $.used, limit 100.
    std::ostringstream out;
    out << quota.id << " \"" << quota.label << "\"";
    if (!quota.unit.empty())
        out << " in " << quota.unit;
    // A quota with each is a template for several quotas, so its source list and the cap on their
    // number come before the amounts.
    if (quota.each) {
        out << ", one per element of " << quota.each->path;
        if (quota.each->where)
            out << " whose " << describeCondition(*quota.each->where);
        out << " (at most " << quotrix::QuotaExpansion::maximumQuotas
            << ", {member} taken from the element, paths read in it)";
    }
    out << ": ";
    // Remaining is named in preference to used when a profile gives both; with neither, the line
    // goes straight to the limit.
    if (quota.remaining)
        out << "remaining " << describeRef(*quota.remaining) << ", ";
    else if (quota.used)
        out << "used " << describeRef(*quota.used) << ", ";
    out << "limit " << describeRef(quota.limit);
    // A reset time without a stated format is shown as ISO 8601, so the reader sees which format
    // applies.
    if (quota.resetsAt)
        out << ", resets at " << describeRef(*quota.resetsAt) << " ("
            << quotrix::wireName(quota.resetsAtFormat.value_or(quotrix::ResetFormat::iso8601))
            << ")";
    if (quota.resetsInSeconds)
        out << ", else in " << describeRef(*quota.resetsInSeconds) << " seconds";
    if (quota.windowSeconds)
        out << ", named by the window length " << describeRef(*quota.windowSeconds);
    if (quota.balance)
        out << ", a balance of " << describeRef(*quota.balance);
    if (quota.unitFrom)
        out << ", unit from " << *quota.unitFrom;
    if (quota.exponent)
        out << ", amounts in minor units of exponent " << describeRef(*quota.exponent);
    for (const quotrix::ValueCondition& absent : quota.absentWhen)
        out << ", left out when " << describeCondition(absent);
    if (quota.usedUpWhen)
        out << ", used up when " << describeCondition(*quota.usedUpWhen);
    if (quota.state)
        out << ", the service's state " << describeRef(*quota.state);
    if (quota.isOptional)
        out << ", left out when not reported or when an earlier quota has its id";
    return out.str();
}

} // namespace

std::string summary(const quotrix::ProviderProfile& profile) {
    std::ostringstream out;
    out << "Profile \"" << profile.id << "\": " << profile.label << "\n";
    if (profile.isCollector())
        out << "  collector: the endpoint answers with a quota payload; quotas are not "
               "evaluated\n";
    // The resolved forms are printed, so a setting that the profile leaves out appears with its
    // default.
    const quotrix::AuthSpec auth = profile.resolvedAuth();
    const quotrix::CredentialGuidance credential = profile.resolvedCredential();
    out << "  auth: " << quotrix::wireName(auth.mode) << ", key privilege "
        << quotrix::wireName(credential.privilege) << "\n";
    if (credential.createURL)
        out << "  create the key at: " << *credential.createURL << "\n";
    if (credential.guidance)
        out << "  guidance: " << *credential.guidance << "\n";
    out << "  request: " << (profile.request.method.empty() ? "GET" : profile.request.method) << " "
        << profile.request.url << "\n";
    // Values are printed as the profile has them, so a key placeholder in a header shows as the
    // placeholder.
    for (const auto& [name, value] : profile.request.headers.value_or(quotrix::HeaderMap{}))
        out << "    " << name << ": " << value << "\n";
    // The size alone is given, which keeps a long body from burying the lines after it.
    if (profile.request.body)
        out << "    body: " << profile.request.body->size() << " bytes\n";
    out << "  quotas: " << profile.quotas.size() << "\n";
    for (const quotrix::QuotaSpec& quota : profile.quotas)
        out << "    " << describeQuota(quota) << "\n";
    if (profile.recognizedBy)
        out << "  a reply with " << *profile.recognizedBy
            << " is the usage document, limits or not\n";
    for (const quotrix::ReplyErrorRule& rule : profile.replyErrors)
        out << "  a reply whose " << describeCondition(rule.when) << " fails with "
            << quotrix::wireString(rule.error) << "\n";
    const quotrix::Brand brand = profile.resolvedBrand();
    // A colour that does not parse is noted on its line, but it does not make the check fail.
    out << "  brand: colour " << brand.color << (brand.rgb() ? "" : " (not a valid colour)")
        << ", mark \"" << brand.mark << "\"\n";
    return out.str();
}

ReplyVerdict judgeReply(const quotrix::ProviderProfile& profile, std::string_view reply,
                        quotrix::Timestamp now) {
    // Shared with the client, and kept here so the request can be read back once the fetch is
    // over.
    auto session = std::make_shared<SavedReplySession>(std::string(reply));
    const quotrix::UsageClient client(session);
    // The placeholder stands in for a key, so the request shows where the key would go.
    const quotrix::UsageClient::Outcome outcome = client.fetch(
        profile, quotrix::StoredCredential::fromKey(std::string(quotrix::credentialPlaceholder)),
        std::nullopt, now);

    ReplyVerdict verdict;
    // Without a request, method and url stay empty, and run then leaves out its request line.
    if (const std::optional<quotrix::HTTPRequest> request = session->lastRequest()) {
        verdict.method = request->method;
        verdict.url = request->url;
    }
    if (outcome.ok()) {
        verdict.payload = outcome->encode();
        verdict.quotas = outcome->quotas;
        return verdict;
    }
    // The quotas stay empty from here on, so run prints no line per quota for a refused reply,
    // although it may still print the payload.
    verdict.failure = outcome.error();
    // A collector's reply is itself the quota payload, so there is nothing for the executor to
    // evaluate. A reply that is not JSON leaves the payload unset as well.
    if (!profile.isCollector()) {
        // What the executor made of the reply, to show why the client refused it.
        if (quotrix::Decoded<quotrix::JSONValue> document = quotrix::JSONValue::parse(reply))
            verdict.payload = quotrix::ProfileExecutor::payload(profile, *document, now).encode();
    }
    return verdict;
}

int run(const std::string& profileFile, const std::optional<std::string>& replyFile,
        quotrix::Timestamp now, std::ostream& out, std::ostream& err,
        const std::filesystem::path& userFolder) {
    // Where a profile that passes goes, said last so it is not missed.
    auto passed = [&](const quotrix::ProviderProfile& profile) {
        // Both ways to succeed end through this lambda: a profile checked alone, and a profile
        // whose reply was accepted.
        if (!userFolder.empty())
            out << "\nTo add it, copy it to " << (userFolder / (profile.id + ".json")).string()
                << "; Tandrel reads that folder when it starts.\n";
        return CommandLine::exitSuccess;
    };
    // Both files are read before anything is decoded, so an unreadable reply ends with 66 even
    // when the profile would have been rejected with 2.
    const Files::ReadResult profileText = Files::read(profileFile, Files::credentialLimit);
    if (!profileText) {
        err << "tandrel profile check: cannot read " << profileFile << ": "
            << Files::describe(profileText.error(), Files::credentialLimit) << "\n";
        return CommandLine::exitNoInput;
    }
    // A saved reply is held to the limit the usage client puts on a live one.
    const std::size_t replyLimit = quotrix::HTTPRequest{}.maximumBodyBytes;
    std::optional<std::string> replyText;
    if (replyFile) {
        Files::ReadResult read = Files::read(*replyFile, replyLimit);
        if (!read) {
            err << "tandrel profile check: cannot read " << *replyFile << ": "
                << Files::describe(read.error(), replyLimit) << "\n";
            return CommandLine::exitNoInput;
        }
        replyText = std::move(read).value();
    }
    const quotrix::Decoded<quotrix::ProviderProfile> profile =
        quotrix::ProviderProfile::decode(*profileText);
    if (!profile) {
        // A rejected profile is a result of the check and goes to standard output; unreadable
        // files are reported on the error stream.
        out << profileFile << ": " << quotrix::describe(profile.error()) << "\n";
        return CommandLine::exitRejected;
    }
    out << summary(*profile);
    if (!replyText)
        return passed(*profile);

    const ReplyVerdict verdict = judgeReply(*profile, *replyText, now);
    // The time is printed because the outcome depends on it: the same reply judged at another
    // moment can give different window texts.
    out << "\nReply " << *replyFile << " at " << quotrix::ContractTime::format(now) << "\n";
    if (!verdict.url.empty())
        out << "  request: " << verdict.method << " " << verdict.url << " (nothing was sent)\n";
    // Printed for a refused reply too when the executor could evaluate it, so the reader can
    // compare it with the failure below.
    if (verdict.payload)
        out << "  quota payload: " << *verdict.payload << "\n";
    for (const quotrix::Quota& quota : verdict.quotas)
        out << "  " << quota.id << ": " << quotrix::Derivation::windowText(quota, now, 0) << "\n";
    if (!verdict.failure) {
        out << "  usage client: success\n";
        return passed(*profile);
    }
    out << "  usage client: " << quotrix::wireString(*verdict.failure);
    // The saved session answers each request it gets with a 200, so a network error here means
    // that no request reached it.
    if (*verdict.failure == quotrix::QuotaError::network)
        out << " (the request address was refused before sending)";
    out << "\n";
    return CommandLine::exitRejected;
}

} // namespace tandrel::ProfileCheck
