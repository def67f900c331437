#pragma once

#include "app/flow/FrontEndServices.h"
#include "kit/PairingPayload.h"
#include "kit/Timestamp.h"

#include <QImage>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// `tandrel decode`: what the phone does with scanned codes. Chunks go to a ChunkCollector,
// every other text (and every reassembled one) to the phone's payload decoder.
namespace tandrel::CodeReader {

// The contents of every QR code the decoder finds in the image, byte for byte, in the
// decoder's reading order; empty when there is none.
std::vector<std::string> readQRCodes(const QImage& image);

// The scanned texts an input file holds: the QR codes of an image file, else the file's text
// without one final line break (which editors add and scanners never produce). The file is
// read once, at most Files::inputLimit bytes.
Files::Result<std::vector<std::string>> scannedTexts(const std::string& path);

// The first four characters of the secret and its length in characters, or only the length
// for a secret too short to show any part of it.
std::string maskedSecret(std::string_view secret);

// The payload's fields, one per line, secrets masked.
std::string describe(const quotrix::PairingPayload& payload);

// The whole command: 0 when every code read decodes, 2 when one does not (or chunks stay
// missing), 66 when an input cannot be read.
int run(const std::vector<std::string>& inputs, const std::set<std::string>& knownProviders,
        quotrix::Timestamp now, std::ostream& out, std::ostream& err);

} // namespace tandrel::CodeReader
