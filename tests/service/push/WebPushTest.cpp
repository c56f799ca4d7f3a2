/*
 * Checks aes128gcm message encryption and VAPID signing for web push against the RFC 8291 example
 * and against a receiving side written here directly on OpenSSL. Bodies from encrypt and
 * encryptWith go into decrypt, which parses the header, repeats the key agreement and derivation
 * and opens the record. Tokens go through splitJwt, which cuts them up, and verifyEs256, which
 * checks the signature with the published key. Of the code under test, the receiving side calls
 * nothing but base64urlDecode, so a mistake in the sender cannot hide by being repeated here. The
 * decrypter is itself tried on the RFC's message.
 */
#include "push/WebPush.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>

#include <memory>
#include <vector>

using namespace backend::webpush;

namespace {

// RFC 8291, Appendix A, base64url as the RFC prints them.
constexpr const char* kPlaintext = "When I grow up, I want to be a watermelon";
constexpr const char* kAsPrivate = "yfWPiYE-n46HLnH0KqZOF1fJJU3MYrct3AELtAQ-oRw";
constexpr const char* kAsPublic =
    "BP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A8";
constexpr const char* kUaPrivate = "q1dXpw3UpT5VOmu_cf_v6ih07Aems3njxI-JWgLcM94";
constexpr const char* kUaPublic =
    "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4";
constexpr const char* kAuthSecret = "BTBZMqHH6r4Tts7J_aSIgg";
constexpr const char* kSalt = "DGv6ra1nlYgDCS1FRnbzlw";
constexpr const char* kEncrypted =
    "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3"
    "jl7A_yl95bQpu6cVPTpK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN";

// Throws instead of using an assertion, so that it can stand inside an expression; gtest reports
// the exception as a failure of the running test.
std::string b64(const char* text) {
    std::optional<std::string> bytes = base64urlDecode(text);
    if (!bytes) throw std::runtime_error(std::string("bad base64url in the test: ") + text);
    return *bytes;
}

// OpenSSL takes unsigned bytes. The pointer borrows from the view, so the bytes behind it must
// outlive the call it is passed to.
const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A P-256 key from raw parts, as a user agent or a JWT verifier holds it.
Pkey p256(std::string_view pub, std::string_view priv = {}) {
    // The builder keeps references to the pushed bytes and to the BIGNUM until
    // OSSL_PARAM_BLD_to_param copies them, so the scalar may be freed only after that step.
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    BIGNUM* scalar = priv.empty() ? nullptr : BN_bin2bn(u8(priv), static_cast<int>(priv.size()), nullptr);
    // A length of 0 tells OpenSSL to measure the string itself.
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    if (scalar) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, scalar);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    // The selection has to match what was pushed: a key pair when there is a scalar, otherwise a
    // public key alone, which is enough for verifying or for being the peer in a key agreement.
    EVP_PKEY_fromdata(ctx, &key, scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    BN_free(scalar);
    OSSL_PARAM_BLD_free(bld);
    // The single check for all the steps above: a failure on the way leaves key null. It comes
    // after the frees, so throwing leaks nothing.
    if (!key) throw std::runtime_error("not a P-256 key");
    return Pkey(key);
}

// HKDF with SHA-256, extract and expand in one call, since no mode is set. The parameters only
// point at the arguments, which is enough because the derivation ends before they go out of scope.
std::string hkdf(std::string_view salt, std::string_view ikm, std::string_view info, size_t length) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    // The output length is what asks for more or less key material: 32, 16 and 12 bytes in
    // decrypt.
    std::string out(length, '\0');
    int ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), length, params);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    if (ok != 1) throw std::runtime_error("HKDF");
    return out;
}

struct Decrypted {
    std::string salt;
    // Must start at zero, because decrypt shifts the four header bytes into it.
    uint32_t recordSize = 0;
    std::string senderKey;
    std::string plaintext;
};

// What a user agent does with an aes128gcm push body (RFC 8291 section 3.4,
// RFC 8188 section 2): nothing when it does not decrypt.
std::optional<Decrypted> decrypt(std::string_view body, EVP_PKEY* uaKey, std::string_view uaPublic,
                                 std::string_view authSecret) {
    // The fixed part of the header is 16 bytes of salt, 4 of record size and 1 of key id length,
    // 21 in all.
    if (body.size() < 21) return std::nullopt;
    Decrypted out;
    out.salt = std::string(body.substr(0, 16));
    // Big-endian: the bytes 00 00 10 00 give 4096. Without the cast a byte above 0x7f would be
    // sign-extended and set the higher bits.
    for (int i = 16; i < 20; ++i) out.recordSize = out.recordSize << 8 | static_cast<unsigned char>(body[i]);
    size_t idlen = static_cast<unsigned char>(body[20]);
    // Leaves room for at least the 16-byte tag, so the subtractions of 16 from the record's size
    // further down cannot wrap.
    if (body.size() < 21 + idlen + 16) return std::nullopt;
    out.senderKey = std::string(body.substr(21, idlen));
    std::string_view record = body.substr(21 + idlen);
    // Only a message of a single record is read, so whatever follows the header has to fit the
    // announced size.
    if (record.size() > out.recordSize) return std::nullopt;

    Pkey sender = p256(out.senderKey);
    // The receiver's private key with the sender's public key gives the secret that the sender got
    // from the opposite halves.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, uaKey, nullptr);
    std::string secret(32, '\0');
    size_t secretLength = secret.size();
    bool derived = EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, sender.get()) == 1 &&
                   EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(secret.data()), &secretLength) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!derived) return std::nullopt;

    // The zero byte is added as a character, since appending the literal would stop before its
    // terminator. The receiver's key comes before the sender's; swapped, they would give a
    // different key.
    std::string keyInfo = std::string("WebPush: info") + '\0' + std::string(uaPublic) + out.senderKey;
    // Two stages: the auth secret is the salt that turns the shared secret into ikm, then the
    // message's own salt turns ikm into the content key and the nonce.
    std::string ikm = hkdf(authSecret, secret, keyInfo, 32);
    // The length is given because the zero byte belongs to the info: 27 characters and the zero
    // make 28. A view made from the pointer alone would end before it.
    std::string cek = hkdf(out.salt, ikm, std::string_view("Content-Encoding: aes128gcm\0", 28), 16);
    // Used as derived: the record's sequence number is mixed into the nonce by XOR, and for the
    // first record that number is zero.
    std::string nonce = hkdf(out.salt, ikm, std::string_view("Content-Encoding: nonce\0", 24), 12);

    std::string_view ciphertext = record.substr(0, record.size() - 16);
    // A copy, because the control call that sets the tag takes a pointer to non-const.
    std::string tag(record.substr(record.size() - 16));
    std::string padded(ciphertext.size(), '\0');
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    int n = 0, final = 0;
    auto* dst = reinterpret_cast<unsigned char*>(padded.data());
    // The tag has to be set before the final step, which returns 1 only if it matches. Until then
    // the bytes in padded are unauthenticated, so nothing is taken from them before ok is checked.
    bool ok = EVP_DecryptInit_ex2(cipher, EVP_aes_128_gcm(), u8(cek), u8(nonce), nullptr) == 1 &&
              EVP_DecryptUpdate(cipher, dst, &n, u8(ciphertext), static_cast<int>(ciphertext.size())) == 1 &&
              EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(cipher, dst + n, &final) == 1;
    EVP_CIPHER_CTX_free(cipher);
    if (!ok) return std::nullopt;
    // The last record: zero padding after a delimiter of 2.
    size_t end = padded.find_last_not_of('\0');
    // The search from the end skips padding and stops at the delimiter: "hi", 2, 0, 0 gives end =
    // 2 and the text "hi". A text that itself ends in zeros keeps them, as they stand before the
    // delimiter. An empty or all-zero record has no delimiter and is refused.
    if (end == std::string::npos || padded[end] != '\x02') return std::nullopt;
    out.plaintext = padded.substr(0, end);
    return out;
}

// The receiving end of a subscription: the key pair stays with it, while publicKey and authSecret
// are raw bytes, as encrypt takes them.
struct UserAgent {
    Pkey key;
    std::string publicKey;
    std::string authSecret;

    static UserAgent fresh() {
        UserAgent ua;
        ua.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "prime256v1"));
        // An uncompressed P-256 point: one prefix byte and two coordinates of 32 bytes.
        ua.publicKey.resize(65);
        size_t length = 0;
        EVP_PKEY_get_octet_string_param(ua.key.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                        reinterpret_cast<unsigned char*>(ua.publicKey.data()), 65, &length);
        // Sixteen bytes, the same for each agent, so two agents differ by their key pair alone.
        ua.authSecret = "0123456789abcdef";
        return ua;
    }
};

} // namespace

TEST(Base64url, EncodesWithoutPaddingAndDecodesBothForms) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (size_t length = 0; length <= all.size(); length += 1) {
        // Takes the tail of the 256 byte values, so length 0 gives the empty string (substr may
        // start at the very end) and length 1 gives 0xff. The lengths run through all three
        // remainders modulo 3, which decide how the last group is encoded.
        std::string bytes = all.substr(256 - length);
        std::string text = base64urlEncode(bytes);
        ASSERT_EQ(text.find_first_of("+/="), std::string::npos) << text;
        ASSERT_EQ(base64urlDecode(text), bytes) << text;
    }
    // The bits 11111011 11111111 split into 62, 63 and 60, which are the two characters that
    // differ from plain base64 and an "8".
    EXPECT_EQ(base64urlEncode("\xfb\xff"), "-_8");
    EXPECT_EQ(base64urlDecode("-_8="), "\xfb\xff");
    EXPECT_EQ(base64urlDecode("QQ=="), "A");
    EXPECT_EQ(base64urlDecode("QQ"), "A");
    EXPECT_EQ(base64urlDecode(""), "");
}

TEST(Base64url, RefusesWhatIsNotBase64url) {
    // Besides foreign characters and misplaced padding, this covers a lone last character, which
    // holds only 6 bits, and "QR", whose leftover bits are not zero: accepting it would give "A"
    // two spellings.
    for (const char* text : {"+/8", "QQ=", "Q===", "QQ==QQ", "Q", "QUJD\n", " QQ", "QR", "QUJ=D", "QUJDR"}) {
        EXPECT_EQ(base64urlDecode(text), std::nullopt) << text;
    }
}

TEST(Aes128gcm, EncryptsTheRfcExampleExactly) {
    // With the sender's key and the salt given, the output is fixed and can be compared whole.
    // Only the private key goes in, so the public key in the header has to be derived from it.
    std::string body = encryptWith(kPlaintext, b64(kUaPublic), b64(kAuthSecret), b64(kAsPrivate), b64(kSalt), 4096);
    EXPECT_EQ(base64urlEncode(body), kEncrypted);
}

TEST(Aes128gcm, TheTestsDecrypterReadsTheRfcExample) {
    // The decrypter below checks the sender's output; first it must read the RFC's.
    Pkey ua = p256(b64(kUaPublic), b64(kUaPrivate));
    std::optional<Decrypted> message = decrypt(b64(kEncrypted), ua.get(), b64(kUaPublic), b64(kAuthSecret));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->plaintext, kPlaintext);
    EXPECT_EQ(message->senderKey, b64(kAsPublic));
}

TEST(Aes128gcm, RoundTripsWithAFreshKeyAndSaltEachTime) {
    UserAgent ua = UserAgent::fresh();
    // The 3000 zeros look like padding, and 4079 is the longest text that fits: 4096 less 1 for
    // the delimiter and 16 for the tag.
    for (std::string text : {std::string(), std::string("hi"), std::string(3000, '\0'), std::string(4079, 'x')}) {
        std::string first = encrypt(text, ua.publicKey, ua.authSecret);
        std::string second = encrypt(text, ua.publicKey, ua.authSecret);
        std::optional<Decrypted> a = decrypt(first, ua.key.get(), ua.publicKey, ua.authSecret);
        std::optional<Decrypted> b = decrypt(second, ua.key.get(), ua.publicKey, ua.authSecret);
        ASSERT_TRUE(a && b) << text.size();
        EXPECT_EQ(a->plaintext, text);
        EXPECT_EQ(b->plaintext, text);
        EXPECT_EQ(a->recordSize, 4096u);
        EXPECT_EQ(a->senderKey.size(), 65u);
        // The header takes 86 bytes, and the delimiter and tag 17 more, so no padding is added:
        // 4079 characters make 4182 bytes.
        EXPECT_EQ(first.size(), 16 + 4 + 1 + 65 + text.size() + 1 + 16);
        // A repeated salt and sender key for one subscription would give the same content key and
        // nonce again, which AES-GCM does not survive.
        EXPECT_NE(a->salt, b->salt);
        EXPECT_NE(a->senderKey, b->senderKey);
    }
}

TEST(Aes128gcm, OnlyTheSubscriptionCanDecrypt) {
    UserAgent ua = UserAgent::fresh();
    UserAgent other = UserAgent::fresh();
    std::string body = encrypt("for one user agent", ua.publicKey, ua.authSecret);
    // Each case changes one input: here the private key alone, while the public key and the auth
    // secret stay right.
    EXPECT_FALSE(decrypt(body, other.key.get(), ua.publicKey, ua.authSecret));
    EXPECT_FALSE(decrypt(body, ua.key.get(), ua.publicKey, "fedcba9876543210"));
    std::string tampered = body;
    // The header ends at byte 86 and the text with its delimiter takes 19 bytes, so byte 100 lies
    // in the ciphertext and it is the tag that catches the change.
    tampered[100] ^= 1;
    EXPECT_FALSE(decrypt(tampered, ua.key.get(), ua.publicKey, ua.authSecret));
}

TEST(Aes128gcm, RefusesBadKeysAndTextsThatDoNotFit) {
    UserAgent ua = UserAgent::fresh();
    std::string notOnCurve = ua.publicKey;
    // Length and prefix stay right, so only a check against the curve equation can refuse this
    // key.
    notOnCurve[64] ^= 1;
    std::string compressed = ua.publicKey.substr(0, 33);
    // With this prefix 33 bytes are a well-formed compressed point; it is refused for its form.
    compressed[0] = '\x02';
    EXPECT_THROW(encrypt("x", notOnCurve, ua.authSecret), CryptoError);
    EXPECT_THROW(encrypt("x", compressed, ua.authSecret), CryptoError);
    EXPECT_THROW(encrypt("x", std::string(65, '\0'), ua.authSecret), CryptoError);
    EXPECT_THROW(encrypt("x", ua.publicKey, "short"), CryptoError);
    // One character over the limit: 4080 + 1 + 16 = 4097.
    EXPECT_THROW(encrypt(std::string(4080, 'x'), ua.publicKey, ua.authSecret), CryptoError);
    EXPECT_THROW(encryptWith("x", ua.publicKey, ua.authSecret, b64(kAsPrivate), "short salt"), CryptoError);
    EXPECT_THROW(encryptWith("x", ua.publicKey, ua.authSecret, std::string(32, '\0'), b64(kSalt)), CryptoError);
    // A record of 19 bytes has room for 2 characters beside the delimiter and the tag, so "abc" is
    // refused and "ab" just fits.
    EXPECT_THROW(encryptWith("abc", ua.publicKey, ua.authSecret, b64(kAsPrivate), b64(kSalt), 19), CryptoError);
    EXPECT_NO_THROW(encryptWith("ab", ua.publicKey, ua.authSecret, b64(kAsPrivate), b64(kSalt), 19));
}

namespace {

// Header and claims are decoded, but signingInput stays as it stood in the token, because the
// signature covers the encoded text.
struct Jwt {
    std::string header, claims, signingInput, signature;
};

Jwt splitJwt(const std::string& token) {
    size_t first = token.find('.');
    size_t second = token.find('.', first + 1);
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value. A part that does not decode becomes "?", which the callers' comparisons then reject.
    EXPECT_NE(second, std::string::npos);
    EXPECT_EQ(token.find('.', second + 1), std::string::npos);
    Jwt jwt;
    jwt.header = base64urlDecode(token.substr(0, first)).value_or("?");
    jwt.claims = base64urlDecode(token.substr(first + 1, second - first - 1)).value_or("?");
    jwt.signingInput = token.substr(0, second);
    jwt.signature = base64urlDecode(token.substr(second + 1)).value_or("?");
    return jwt;
}

// ES256 as a push service checks it: r ‖ s back to DER, then OpenSSL's verification.
bool verifyEs256(const std::string& signingInput, const std::string& rs, const std::string& publicKeyText) {
    if (rs.size() != 64) return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The signature takes ownership of both numbers, so freeing it frees them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(u8(rs), 32, nullptr), BN_bin2bn(u8(rs) + 32, 32, nullptr));
    unsigned char* der = nullptr;
    // Given a null pointer, OpenSSL allocates the DER buffer itself; it is released with
    // OPENSSL_free below.
    int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    Pkey key = p256(b64(publicKeyText.c_str()));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
              EVP_DigestVerify(ctx, der, static_cast<size_t>(derLength), u8(signingInput), signingInput.size()) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    return ok;
}

} // namespace

TEST(Vapid, JwtIsES256WithRawSignatureThatVerifies) {
    VapidKey key = VapidKey::generate();
    // Enough signatures that some r or s is shorter than 32 bytes and must be padded.
    for (int i = 0; i < 300; ++i) {
        // r and s each start with a zero byte about once in 256 times, so 300 tokens hold about
        // two such signatures on average.
        std::string token = key.jwt("https://fcm.googleapis.com", 1700000000 + i, "mailto:push@lardera.example");
        Jwt jwt = splitJwt(token);
        ASSERT_EQ(jwt.header, R"({"typ":"JWT","alg":"ES256"})");
        // Compared as exact text, which also fixes the order of the claims, the absence of spaces
        // and exp being a number without quotes.
        ASSERT_EQ(jwt.claims, R"({"aud":"https://fcm.googleapis.com","exp":)" + std::to_string(1700000000 + i) +
                                  R"(,"sub":"mailto:push@lardera.example"})");
        ASSERT_EQ(jwt.signature.size(), 64u);
        ASSERT_TRUE(verifyEs256(jwt.signingInput, jwt.signature, key.publicKey())) << token;
    }
    Jwt jwt = splitJwt(key.jwt("https://fcm.googleapis.com", 1700000000, "mailto:push@lardera.example"));
    std::string forged = jwt.signingInput;
    // The signature is over the text itself, so one changed character is enough, whether or not
    // the result still decodes.
    forged[forged.size() - 2] ^= 1;
    EXPECT_FALSE(verifyEs256(forged, jwt.signature, key.publicKey()));
    EXPECT_FALSE(verifyEs256(jwt.signingInput, jwt.signature, VapidKey::generate().publicKey()));
}

TEST(Vapid, ClaimsAreJsonEvenWithQuotesInTheSubject) {
    VapidKey key = VapidKey::generate();
    Jwt jwt = splitJwt(key.jwt("https://a.example", 5, "mailto:\"x\"\\y\n"));
    EXPECT_EQ(jwt.claims, R"({"aud":"https://a.example","exp":5,"sub":"mailto:\"x\"\\y\u000a"})");
}

TEST(Vapid, AuthorizationCarriesTokenAndKey) {
    VapidKey key = VapidKey::generate();
    std::string value = key.authorization("https://web.push.apple.com", 1700000000, "https://lardera.example");
    std::string prefix = "vapid t=";
    std::string keyPart = ", k=" + key.publicKey();
    // rfind from position 0 can match only at the start, so this asks whether the value begins
    // with the prefix.
    ASSERT_EQ(value.rfind(prefix, 0), 0u) << value;
    // Fatal, because the lengths subtracted below would wrap if the value were shorter than its
    // two fixed parts.
    ASSERT_GT(value.size(), prefix.size() + keyPart.size());
    ASSERT_EQ(value.substr(value.size() - keyPart.size()), keyPart) << value;
    std::string token = value.substr(prefix.size(), value.size() - prefix.size() - keyPart.size());
    Jwt jwt = splitJwt(token);
    EXPECT_TRUE(verifyEs256(jwt.signingInput, jwt.signature, key.publicKey()));
    EXPECT_EQ(b64(key.publicKey().c_str()).size(), 65u);
}

TEST(Vapid, KeysRoundTripThroughThePrivateScalar) {
    VapidKey key = VapidKey::generate();
    VapidKey again = VapidKey::fromPrivateKey(key.privateKey());
    EXPECT_EQ(again.privateKey(), key.privateKey());
    EXPECT_EQ(again.publicKey(), key.publicKey());
    EXPECT_EQ(b64(key.privateKey().c_str()).size(), 32u);
    // Signed by the restored key and verified with the first one's public key, so the two are
    // shown to be the same pair in use and not only in print.
    Jwt jwt = splitJwt(again.jwt("https://a.example", 1, "mailto:a@b.example"));
    EXPECT_TRUE(verifyEs256(jwt.signingInput, jwt.signature, key.publicKey()));
    // A known pair: the RFC 8291 example's application server key.
    EXPECT_EQ(VapidKey::fromPrivateKey(kAsPrivate).publicKey(), kAsPublic);

    // The public key has to come along with a move; the moved-from key is not touched again.
    VapidKey moved = std::move(again);
    EXPECT_EQ(moved.publicKey(), key.publicKey());
}

TEST(Vapid, FromPrivateKeyRefusesWhatIsNotAScalar) {
    // n, the order of P-256's group: the first value that is not a scalar.
    std::string order = std::string("\xff\xff\xff\xff", 4) + std::string(4, '\0') +
            std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xbc\xe6\xfa\xad\xa7\x17\x9e\x84"
                        "\xf3\xb9\xca\xc2\xfc\x63\x25\x51",
                        24);
    // n ends in 0x51, so lowering the last byte by one gives n - 1, the largest valid scalar.
    std::string orderMinusOne = order;
    orderMinusOne.back() = '\x50';
    // Lengths on both sides of 32, then values of the right length but out of range: zero, n
    // itself and one above n. The last entry is a valid key followed by a line end, as when it is
    // read from a file.
    const std::vector<std::string> junk = {
        "",
        "not base64url!",
        base64urlEncode(std::string(31, '\x11')),
        base64urlEncode(std::string(33, '\x11')),
        base64urlEncode(std::string(32, '\0')),
        base64urlEncode(order),
        base64urlEncode(std::string(32, '\xff')),
        std::string(kAsPrivate) + "\n",
    };
    for (const std::string& text : junk) EXPECT_THROW(VapidKey::fromPrivateKey(text), CryptoError) << text;
    EXPECT_NO_THROW(VapidKey::fromPrivateKey(base64urlEncode(orderMinusOne)));
    // The smallest valid scalar, 1, with its leading zeros: the length has to be 32 bytes even for
    // a small number.
    EXPECT_NO_THROW(VapidKey::fromPrivateKey(base64urlEncode(std::string(31, '\0') + '\x01')));
}
