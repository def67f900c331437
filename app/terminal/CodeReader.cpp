/*
 * Reads pairing codes from files and prints what each one decodes to. run() takes the inputs in
 * order: scannedTexts() turns a file into texts, parseChunk() tells chunks from whole codes, and a
 * collector joins the chunks until a set is complete, when its text takes the same decoding path
 * as an unchunked one. The collector lives for the whole run, so the chunks of one code may be
 * spread over several files. Findings go to `out`, unreadable files to `err`.
 */
#include "app/terminal/CodeReader.h"

#include "app/terminal/CommandLine.h"
#include "kit/PairingChunk.h"
#include "kit/QuotaPayload.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QString>
#include <ZXing/ReadBarcode.h>
// zxing-cpp 2 renamed its version header and deprecated the old name.
#if __has_include(<ZXing/Version.h>)
#include <ZXing/Version.h>
#else
#include <ZXing/ZXVersion.h>
#endif
#include <sstream>

namespace tandrel::CodeReader {
namespace {

// Secrets shorter than this show only their length: four characters would give away too much.
constexpr std::size_t shortestPartlyShownSecret = 16;

// The byte length of each UTF-8 character (a malformed byte counts as one character).
std::vector<std::size_t> characterLengths(std::string_view text) {
    std::vector<std::size_t> lengths;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte gives the length: 0xC3 starts two bytes, 0xE2 three and 0xF0 four. ASCII,
        // and a continuation byte standing where a character should start, keep the length of 1.
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        // A character cut off at the end takes only the bytes left, so the lengths add up to
        // text.size() and a prefix built from them stays inside the text.
        length = std::min(length, text.size() - at);
        lengths.push_back(length);
        at += length;
    }
    return lengths;
}

std::string time(quotrix::Timestamp instant) {
    return quotrix::ContractTime::format(instant);
}

std::string outcomeText(const quotrix::ChunkCollector::Outcome& outcome) {
    using Kind = quotrix::ChunkCollector::Outcome::Kind;
    const std::string counts =
        std::to_string(outcome.have) + " of " + std::to_string(outcome.of) + " held";
    switch (outcome.kind) {
    case Kind::progress:
        return "progress, " + counts;
    case Kind::complete:
        return "complete";
    case Kind::restarted:
        return "restarted (a new set of codes), " + counts;
    case Kind::duplicate:
        return "duplicate, " + counts;
    }
    return "?";
}

std::string joinedIndexes(const std::vector<std::int64_t>& indexes) {
    std::string text;
    for (std::int64_t index : indexes)
        text += (text.empty() ? "" : ", ") + std::to_string(index);
    return text;
}

} // namespace

std::vector<std::string> readQRCodes(const QImage& image) {
    if (image.isNull())
        return {};
    // One byte per pixel is the layout that Lum describes. The view does not own the pixels, so
    // `grey` has to stay alive until ReadBarcodes() returns.
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // QImage pads rows to a multiple of four bytes, so the row length is passed as well: a row of
    // 101 pixels takes 104 bytes, and without it each row would start 3 bytes further off.
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(),
                                ZXing::ImageFormat::Lum, static_cast<int>(grey.bytesPerLine()));
    // zxing-cpp 2.2 renamed DecodeHints to ReaderOptions and deprecated the old name.
#if ZXING_VERSION_MAJOR > 2 || (ZXING_VERSION_MAJOR == 2 && ZXING_VERSION_MINOR >= 2)
    ZXing::ReaderOptions hints;
#else
    ZXing::DecodeHints hints;
#endif
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    std::vector<std::string> texts;
    for (const auto& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid())
            continue;
        const auto& bytes = result.bytes();
        texts.emplace_back(bytes.begin(), bytes.end());
    }
    return texts;
}

Files::Result<std::vector<std::string>> scannedTexts(const std::string& path) {
    Files::ReadResult read = Files::read(path, Files::inputLimit);
    if (!read)
        return read.error();
    std::string text = std::move(read).value();
    // fromRawData() shares the bytes of `text` instead of copying them, so `text` must stay
    // unchanged while the reader uses the buffer. The line break is therefore cut only after the
    // image attempt.
    QByteArray bytes = QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // A file that Qt cannot recognise or decode as an image falls through and is taken as text. An
    // image without a QR code returns an empty list here instead.
    if (reader.canRead()) {
        const QImage image = reader.read();
        if (!image.isNull())
            return readQRCodes(image);
    }
    // Only one break goes: "abc\n\n" becomes "abc\n". An empty file still yields one text, the
    // empty one.
    if (text.ends_with("\r\n"))
        text.resize(text.size() - 2);
    else if (text.ends_with('\n'))
        text.pop_back();
    return std::vector<std::string>{std::move(text)};
}

std::string maskedSecret(std::string_view secret) {
    const std::vector<std::size_t> lengths = characterLengths(secret);
    const std::string count = std::to_string(lengths.size()) + " characters";
    if (lengths.size() < shortestPartlyShownSecret)
        return "(" + count + ")";
    // The minimum of 16 characters guarantees that lengths[0] to lengths[3] exist. The sum is in
    // bytes: a secret beginning with "éabc" shows 2 + 1 + 1 + 1 = 5 bytes, and no character is
    // split.
    std::size_t shown = 0;
    for (std::size_t i = 0; i < 4; ++i)
        shown += lengths[i];
    return std::string(secret.substr(0, shown)) + "… (" + count + ")";
}

std::string describe(const quotrix::PairingPayload& payload) {
    std::ostringstream out;
    out << "  version: " << payload.version << "\n";
    out << "  provider: " << payload.providerID << "\n";
    out << "  secret: " << maskedSecret(payload.secret) << "\n";
    out << "  name: " << payload.name.value_or("(none)") << "\n";
    out << "  endpoint: " << payload.endpoint.value_or("(none)") << "\n";
    out << "  header: " << (payload.header ? "\"" + *payload.header + "\"" : "(none)") << "\n";
    out << "  code expires: " << (payload.expiresAt ? time(*payload.expiresAt) : "(never)") << "\n";
    if (!payload.oauth) {
        out << "  oauth: (none)\n";
        return out.str();
    }
    const quotrix::OAuthCredential& oauth = *payload.oauth;
    out << "  oauth refresh token: " << maskedSecret(oauth.refreshToken) << "\n";
    out << "  oauth client id: " << oauth.clientID << "\n";
    out << "  oauth token url: " << oauth.tokenURL << "\n";
    out << "  oauth token expires: " << (oauth.expiresAt ? time(*oauth.expiresAt) : "(unknown)")
        << "\n";
    return out.str();
}

// An unreadable input ends the run at once and leaves later inputs unread, while a rejected code
// only clears allAccepted, so the remaining codes are still reported.
int run(const std::vector<std::string>& inputs, const std::set<std::string>& knownProviders,
        quotrix::Timestamp now, std::ostream& out, std::ostream& err) {
    quotrix::ChunkCollector collector;
    bool decodedAny = false;
    bool allAccepted = true;
    bool chunksPending = false;

    auto decode = [&](const std::string& origin, std::string_view text) {
        decodedAny = true;
        const auto result = quotrix::decodePairingPayload(text, knownProviders, now);
        if (!result) {
            allAccepted = false;
            out << origin << ": " << result.error().message() << "\n";
            return;
        }
        out << origin << ": pairing code accepted\n" << describe(*result);
    };

    for (const std::string& input : inputs) {
        const Files::Result<std::vector<std::string>> texts = scannedTexts(input);
        if (!texts) {
            err << "tandrel decode: cannot read " << input << ": "
                << Files::describe(texts.error(), Files::inputLimit) << "\n";
            return CommandLine::exitNoInput;
        }
        if (texts->empty()) {
            out << input << ": no QR code found\n";
            allAccepted = false;
        }
        for (std::size_t i = 0; i < texts->size(); ++i) {
            // Numbers start at 1 and appear only when an input holds several codes, as in
            // "photo.png #2".
            const std::string origin =
                texts->size() == 1 ? input : input + " #" + std::to_string(i + 1);
            const std::optional<quotrix::PairingChunk> chunk = quotrix::parseChunk((*texts)[i]);
            if (!chunk) {
                decode(origin, (*texts)[i]);
                continue;
            }
            const quotrix::ChunkCollector::Outcome outcome = collector.addChunk(*chunk);
            out << origin << ": chunk " << chunk->index << " of " << chunk->total << " of session "
                << chunk->session << ": " << outcomeText(outcome) << "\n";
            chunksPending = outcome.kind != quotrix::ChunkCollector::Outcome::Kind::complete;
            if (!chunksPending)
                decode("reassembled session " + chunk->session, outcome.text);
        }
    }
    if (chunksPending) {
        allAccepted = false;
        out << "Still missing: chunk " << joinedIndexes(collector.missingIndexes()) << " of "
            << collector.total << " of session " << collector.session.value_or("") << "\n";
    }
    // decodedAny keeps a run that decoded nothing from counting as a success: with an empty input
    // list, allAccepted is still true here.
    return decodedAny && allAccepted ? CommandLine::exitSuccess : CommandLine::exitRejected;
}

} // namespace tandrel::CodeReader
