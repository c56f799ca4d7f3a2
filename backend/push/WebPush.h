#pragma once
// Web Push messages as a push service takes them: the payload encrypted with
// aes128gcm for one subscription (RFC 8291, RFC 8188), and the VAPID
// authorization that proves which application server sent it (RFC 8292).
// Built on OpenSSL 3's EVP interfaces; no curve or cipher of our own.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace backend::webpush {

class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// base64url without padding; decoding also takes padded text and nothing else.
std::string base64urlEncode(std::string_view bytes);
std::optional<std::string> base64urlDecode(std::string_view text);

// The application server's P-256 key pair.
class VapidKey {
public:
    static VapidKey generate();
    // From the 32-byte private scalar, base64url (CryptoError when it is not one).
    static VapidKey fromPrivateKey(std::string_view base64url);
    VapidKey(VapidKey&&) noexcept;
    VapidKey& operator=(VapidKey&&) noexcept;
    ~VapidKey();

    std::string privateKey() const;  // base64url of the 32-byte scalar
    std::string publicKey() const;   // base64url of the 65-byte uncompressed point

    // A JWT signed with ES256: {"typ":"JWT","alg":"ES256"}.{"aud","exp","sub"},
    // the signature 64 bytes r‖s.
    std::string jwt(std::string_view audience, int64_t expiresAt, std::string_view subject) const;
    // The Authorization header's value: "vapid t=JWT, k=PUBLIC KEY".
    std::string authorization(std::string_view audience, int64_t expiresAt, std::string_view subject) const;

private:
    struct Key;
    explicit VapidKey(Key* key);
    Key* key_;
};

// The origin a push endpoint's JWT is for: "https://host[:port]".
std::optional<std::string> audienceOf(std::string_view endpoint);

// The aes128gcm body for one subscription: `userAgentPublicKey` the 65-byte
// point and `authSecret` the 16 bytes of the subscription's keys (decoded),
// a fresh ephemeral key pair and salt for every call; a single record.
std::string encrypt(std::string_view plaintext, std::string_view userAgentPublicKey, std::string_view authSecret);
// The same with the ephemeral private key (32 bytes) and salt (16 bytes)
// given: the worked example's check.
std::string encryptWith(std::string_view plaintext, std::string_view userAgentPublicKey, std::string_view authSecret,
                        std::string_view ephemeralPrivateKey, std::string_view salt, uint32_t recordSize = 4096);

} // namespace backend::webpush
