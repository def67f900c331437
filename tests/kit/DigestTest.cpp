#include "kit/Digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <string>
#include <vector>

using namespace quotrix;

namespace {

// FIPS 180-2 appendix B.1 and the empty message.
TEST(Digest, SHA256OfKnownMessages) {
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256("abc").size(), 32u);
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
        std::string unpadded = text;
        while (!unpadded.empty() && unpadded.back() == '=')
            unpadded.pop_back();
        EXPECT_EQ(base64URLDecoded(unpadded), bytes) << unpadded;
        EXPECT_EQ(base64URLDecoded(text), bytes) << text;
    }
    EXPECT_EQ(base64URLEncoded("\xfb\xff\xbf"), "-_-_");
    EXPECT_EQ(base64URLDecoded("-_-_"), "\xfb\xff\xbf");
}

// OpenSSL as the reference, at every length across the first blocks' edges (the padding takes a
// block of its own from 56 bytes on) and over a message of many blocks.
TEST(Digest, SHA256AndBase64MatchOpenSSLAtEveryLength) {
    std::string message;
    for (std::size_t length = 0; length <= 200; ++length) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
        EXPECT_EQ(sha256(message),
                  std::string(reinterpret_cast<const char*>(digest), sizeof digest))
            << length;
        std::string text(4 * ((message.size() + 2) / 3) + 1, '\0');
        text.resize(static_cast<std::size_t>(
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            static_cast<int>(message.size()))));
        EXPECT_EQ(base64Encoded(message), text) << length;
        message.push_back(static_cast<char>(length * 37 + 11));
    }
    EXPECT_EQ(sha256Hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Digest, Base64DecodingIsStrict) {
    for (const std::string text :
         {"Zg", "Zg=", "Z===", "Zm9v=Zg=", "Zm 9v", "Zm9v\n", "Zh==", "-_-_", "=Zg="})
        EXPECT_EQ(base64Decoded(text), std::nullopt) << text;
    for (const std::string text : {"Z", "Zm9vY", "+/+/", "Zh", "Zm9v.Zg", "Zm9v=", "Zg=", "Z==="})
        EXPECT_EQ(base64URLDecoded(text), std::nullopt) << text;
}

TEST(Digest, SecureRandomBytesAreFresh) {
    const auto first = secureRandomBytes(16);
    const auto second = secureRandomBytes(16);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 16u);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(secureRandomBytes(0), std::string());
}

} // namespace
