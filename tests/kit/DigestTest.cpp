/*
 * Checks the hashing, hex, base64 and random helpers against published vectors and malformed
 * input. Encoders are compared with exact text, and decoders must return the original bytes or no
 * value at all, never a partial result.
 */
#include "kit/Digest.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace quotrix;

namespace {

// FIPS 180-2 appendix B.1 and the empty message.
TEST(Digest, SHA256OfKnownMessages) {
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256("abc").size(), 32u);
    // The explicit length is needed because the first byte is zero and would otherwise end the
    // string at once.
    EXPECT_EQ(hexEncoded(std::string("\x00\xff\x1a", 3)), "00ff1a");
}

// RFC 4648 section 10, both ways, and the URL alphabet with and without padding.
TEST(Digest, Base64OfTheRFCVectors) {
    const std::vector<std::pair<std::string, std::string>> vectors = {{"", ""},
                                                                      {"f", "Zg=="},
                                                                      {"fo", "Zm8="},
                                                                      {"foo", "Zm9v"},
                                                                      {"foob", "Zm9vYg=="},
                                                                      {"fooba", "Zm9vYmE="},
                                                                      {"foobar", "Zm9vYmFy"}};
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(base64Encoded(bytes), text);
        EXPECT_EQ(base64Decoded(text), bytes) << text;
        // The URL decoder takes both forms, without padding and with the full padding, so each
        // vector is tried both ways.
        std::string unpadded = text;
        while (!unpadded.empty() && unpadded.back() == '=')
            unpadded.pop_back();
        EXPECT_EQ(base64URLDecoded(unpadded), bytes) << unpadded;
        EXPECT_EQ(base64URLDecoded(text), bytes) << text;
    }
    // These three bytes split into the six-bit values 62, 63, 62, 63, the two places where the URL
    // alphabet differs from the standard one.
    EXPECT_EQ(base64URLEncoded("\xfb\xff\xbf"), "-_-_");
    EXPECT_EQ(base64URLDecoded("-_-_"), "\xfb\xff\xbf");
}

TEST(Digest, Base64DecodingIsStrict) {
    // "Zh==" is refused although its first eight bits spell "f": the four bits left over are not
    // zero, so it is not the one valid spelling, "Zg==".
    for (const std::string text :
         {"Zg", "Zg=", "Z===", "Zm9v=Zg=", "Zm 9v", "Zm9v\n", "Zh==", "-_-_", "=Zg="})
        EXPECT_EQ(base64Decoded(text), std::nullopt) << text;
    // One left-over character holds six bits, too few for a byte, and padding must be complete or
    // absent, so "Zg=" fails.
    for (const std::string text : {"Z", "Zm9vY", "+/+/", "Zh", "Zm9v.Zg", "Zm9v=", "Zg=", "Z==="})
        EXPECT_EQ(base64URLDecoded(text), std::nullopt) << text;
}

TEST(Digest, SecureRandomBytesAreFresh) {
    const auto first = secureRandomBytes(16);
    const auto second = secureRandomBytes(16);
    // Both values must exist before they are dereferenced below.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 16u);
    EXPECT_NE(*first, *second);
    // Asking for no bytes succeeds with an empty string instead of reporting a failure.
    EXPECT_EQ(secureRandomBytes(0), std::string());
}

} // namespace
