/*
 * Builds what a push service needs to accept a message: a body encrypted for one subscription, and
 * an authorization header signed with the sender's P-256 key. A message runs from encrypt or
 * encryptWith into encryptRecord, which agrees on a secret with the subscription's key, stretches
 * it through HKDF into a key and nonce, and seals one AES-128-GCM record behind a plain header.
 * VapidKey owns the long-lived signing key, which plays no part in the encryption; that uses an
 * ephemeral key. The OpenSSL helpers report failure by throwing CryptoError, while base64urlDecode
 * and audienceOf answer bad input with nullopt.
 */
#include "push/WebPush.h"

#include "push/PushEndpoint.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>

namespace backend::webpush {

namespace {

constexpr size_t kPointSize = 65;   // 0x04 ‖ x ‖ y
constexpr size_t kScalarSize = 32;
constexpr size_t kSaltSize = 16;
constexpr size_t kAuthSecretSize = 16;
constexpr size_t kTagSize = 16;
// Salt, four bytes of record size, one byte of key length, then the sender's point: 16 + 4 + 1 +
// 65 = 86 bytes.
constexpr size_t kHeaderSize = kSaltSize + 4 + 1 + kPointSize;
constexpr char kCurve[] = "prime256v1";

struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct PkeyCtxFree { void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); } };
struct MdCtxFree { void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); } };
struct CipherCtxFree { void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); } };
struct KdfCtxFree { void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); } };
// The clearing variant, because the numbers held this way include private scalars.
struct BnFree { void operator()(BIGNUM* p) const { BN_clear_free(p); } };
struct BnCtxFree { void operator()(BN_CTX* p) const { BN_CTX_free(p); } };
struct GroupFree { void operator()(EC_GROUP* p) const { EC_GROUP_free(p); } };
struct PointFree { void operator()(EC_POINT* p) const { EC_POINT_free(p); } };
struct BldFree { void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); } };
struct ParamFree { void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); } };
struct SigFree { void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); } };

using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
// OpenSSL writes through this pointer, so the string must already have its full size; reserved
// capacity is not enough.
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

[[noreturn]] void fail(const char* what) { throw CryptoError(what); }

// Fetched once: fetching goes through the provider store's locks on every call.
EVP_KDF* hkdf() {
    // The static keeps the one reference for the life of the process, so callers must not free it.
    // A null result is kept as well: after a failed fetch every later call throws.
    static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) fail("HKDF is not available");
    return kdf;
}
const EVP_CIPHER* aes128gcm() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    if (!cipher) fail("AES-128-GCM is not available");
    return cipher;
}

// Runs HKDF's extract and expand in one go and returns exactly `length` bytes.
std::string hkdfSha256(std::string_view salt, std::string_view ikm, std::string_view info, size_t length) {
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(hkdf()));
    if (!ctx) fail("HKDF context");
    char digest[] = "SHA256";
    // These parameters hold pointers to the caller's bytes, not copies, so the views must stay
    // alive until the derivation below. The const_casts satisfy the constructors' signatures; the
    // derivation only reads the inputs.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    std::string out(length, '\0');
    if (EVP_KDF_derive(ctx.get(), bytes(out), out.size(), params) != 1) fail("HKDF derivation failed");
    return out;
}

// A P-256 key from its parts; `priv` may be empty (a peer's public key).
Pkey keyFromParts(std::string_view priv, std::string_view pub) {
    std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
    // Declared outside the `if` because the builder keeps only a pointer to a pushed BIGNUM: it
    // must live until OSSL_PARAM_BLD_to_param has copied it.
    std::unique_ptr<BIGNUM, BnFree> scalar;
    if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurve, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()))
        fail("key parameters");
    if (!priv.empty()) {
        scalar.reset(BN_bin2bn(bytes(priv), static_cast<int>(priv.size()), nullptr));
        if (!scalar || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()))
            fail("key parameters");
    }
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    // The selection must match what was pushed: asking for a key pair without a private part would
    // not yield a usable one. On failure `key` is still null, so there is nothing to release
    // before throwing.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, priv.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR, params.get()) != 1)
        fail("not a P-256 key");
    return Pkey(key);
}

// The public point of a private scalar, checked to be in [1, n).
std::string publicPointOf(std::string_view priv) {
    if (priv.size() != kScalarSize) fail("a P-256 private key is 32 bytes");
    std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    std::unique_ptr<BN_CTX, BnCtxFree> bnCtx(BN_CTX_new());
    std::unique_ptr<BIGNUM, BnFree> scalar(BN_bin2bn(bytes(priv), static_cast<int>(priv.size()), nullptr));
    if (!group || !bnCtx || !scalar) fail("P-256");
    // Zero would give the point at infinity, which has no 65-byte form, and a value of n or more
    // would be a second spelling of a smaller scalar.
    if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0)
        fail("not a P-256 private key");
    std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group.get()));
    std::string out(kPointSize, '\0');
    // Multiplies the curve's generator by the scalar; the two nullptrs leave out the optional
    // second point and its factor.
    if (!point || EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, bnCtx.get()) != 1 ||
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, bytes(out), out.size(),
                           bnCtx.get()) != kPointSize)
        fail("P-256 point");
    return out;
}

// keyFromParts needs the public point even for a key pair, so it is computed from the scalar. That
// step also does the length and range checks for every private key given from outside.
Pkey keyFromPrivate(std::string_view priv) { return keyFromParts(priv, publicPointOf(priv)); }

Pkey generateKey() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kCurve);
    if (!key) fail("P-256 key generation failed");
    return Pkey(key);
}

// The result goes into the HKDF info, the message header and the VAPID `k` value, all of which
// take the uncompressed form, so any other length or leading byte is refused.
std::string publicPoint(const EVP_PKEY* key) {
    std::string out(kPointSize, '\0');
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, bytes(out), out.size(), &length) != 1 ||
        length != kPointSize || out[0] != '\x04')
        fail("P-256 public key");
    return out;
}

std::string privateScalar(const EVP_PKEY* key) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) fail("P-256 private key");
    // The getter allocated the number and hands it over; from here it is wiped and freed on every
    // way out.
    std::unique_ptr<BIGNUM, BnFree> scalar(raw);
    std::string out(kScalarSize, '\0');
    // Pads on the left to the full width: a scalar of 1 becomes 31 zero bytes and then 01. Without
    // the padding a small scalar would come out short and fromPrivateKey would refuse it.
    if (BN_bn2binpad(scalar.get(), bytes(out), static_cast<int>(out.size())) != static_cast<int>(kScalarSize))
        fail("P-256 private key");
    return out;
}

// Both keys must be on the same curve. The last argument of set_peer_ex has OpenSSL validate the
// peer's key before it is used, and the first derive call only asks for the length.
std::string ecdh(EVP_PKEY* own, EVP_PKEY* peer) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
    size_t length = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer, 1) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1)
        fail("ECDH with the subscription's key failed");
    std::string secret(length, '\0');
    if (EVP_PKEY_derive(ctx.get(), bytes(secret), &length) != 1 || length != kScalarSize)
        fail("ECDH with the subscription's key failed");
    return secret;
}

std::string jsonString(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string encryptRecord(std::string_view plaintext, EVP_PKEY* ephemeral, std::string_view userAgentPublicKey,
                          std::string_view authSecret, std::string_view salt, uint32_t recordSize) {
    if (userAgentPublicKey.size() != kPointSize || userAgentPublicKey[0] != '\x04')
        fail("the subscription's key is not an uncompressed P-256 point");
    if (authSecret.size() != kAuthSecretSize) fail("the subscription's auth secret is not 16 bytes");
    if (salt.size() != kSaltSize) fail("the salt is not 16 bytes");
    // One record: the text, its delimiter and the tag must fit in rs.
    if (recordSize < kTagSize + 2 || plaintext.size() > recordSize - kTagSize - 1)
        fail("the message does not fit in one record");

    Pkey peer = keyFromParts({}, userAgentPublicKey);
    std::string asPublic = publicPoint(ephemeral);
    std::string secret = ecdh(ephemeral, peer.get());

    // The info binds the derived key to both parties: 13 characters, a zero byte, then the
    // receiver's point before the sender's, 144 bytes in all. The receiver builds the same bytes,
    // so swapping the points would make the message undecryptable.
    std::string keyInfo = "WebPush: info";
    keyInfo += '\0';
    keyInfo += userAgentPublicKey;
    keyInfo += asPublic;
    // Two stages: the auth secret salts the ECDH result into `ikm`, then the message's salt turns
    // `ikm` into a 16-byte key and a 12-byte nonce, told apart by their info strings.
    std::string ikm = hkdfSha256(authSecret, secret, keyInfo, 32);
    // The explicit lengths count the final zero byte, which belongs to the info; a string_view
    // made from the literal alone would stop before it.
    std::string cek = hkdfSha256(salt, ikm, std::string_view("Content-Encoding: aes128gcm\0", 28), 16);
    std::string nonce = hkdfSha256(salt, ikm, std::string_view("Content-Encoding: nonce\0", 24), 12);

    std::string out;
    out.reserve(kHeaderSize + plaintext.size() + 1 + kTagSize);
    out += salt;
    // Big-endian: 4096 is written as 00 00 10 00.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((recordSize >> shift) & 0xff);
    out += static_cast<char>(kPointSize);
    out += asPublic;

    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // The only record is the last: its padding delimiter is 2, and no padding follows.
    static constexpr unsigned char delimiter = 2;
    // The header's end, 86. `dst` is taken only after the resize, which may move the string's
    // buffer.
    size_t start = out.size();
    out.resize(start + plaintext.size() + 1 + kTagSize);
    unsigned char* dst = bytes(out) + start;
    int n1 = 0, n2 = 0, n3 = 0;
    // GCM's output is as long as its input, so text and delimiter fill plaintext.size() + 1 bytes
    // and the tag goes right behind them. The tag can be read only after EncryptFinal. An empty
    // text still yields a record of 17 bytes.
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), aes128gcm(), bytes(cek), bytes(nonce), nullptr) != 1 ||
        EVP_EncryptUpdate(ctx.get(), dst, &n1, bytes(plaintext), static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), dst + n1, &n2, &delimiter, 1) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), dst + n1 + n2, &n3) != 1 ||
        static_cast<size_t>(n1 + n2 + n3) != plaintext.size() + 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            dst + plaintext.size() + 1) != 1)
        fail("AES-128-GCM encryption failed");
    // OPENSSL_cleanse rather than a plain memset, which the compiler may drop for memory that is
    // about to be freed.
    OPENSSL_cleanse(cek.data(), cek.size());
    OPENSSL_cleanse(secret.data(), secret.size());
    OPENSSL_cleanse(ikm.data(), ikm.size());
    return out;
}

} // namespace

std::string base64urlEncode(std::string_view in) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The exact unpadded length: 1 byte gives 2 characters, 2 give 3 and 3 give 4.
    out.reserve((in.size() * 4 + 2) / 3);
    size_t i = 0;
    auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(in[k])); };
    for (; i + 3 <= in.size(); i += 3) {
        uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // A short tail is shifted up as if zero bytes followed, and only characters that carry its
    // bits are written. The single byte 0xff gives the indexes 63 and 48, "_w".
    if (in.size() - i == 1) {
        uint32_t v = at(i) << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
    } else if (in.size() - i == 2) {
        uint32_t v = at(i) << 16 | at(i + 1) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

// Gathers six bits per character and emits a byte whenever eight are there. Empty text decodes to
// an empty string, not to nullopt, so callers that need a certain length must check it themselves.
std::optional<std::string> base64urlDecode(std::string_view text) {
    if (text.size() % 4 == 0 && !text.empty()) {
        // Padded: at most two '=' and only at the end.
        size_t pad = text.back() == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
        text.remove_suffix(pad);
    }
    // One character beyond a multiple of four carries six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '-') return 62;
        if (c == '_') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0) return std::nullopt;
        // Old bits fall off the top of `acc` on long texts, which is harmless: at most 12 of its
        // low bits are still wanted at this point.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    // The leftover bits of the last character must be zero: one text per byte string.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

// Defined here so that the header needs no OpenSSL type. Code that deletes a Key has to stay below
// this definition, where the type is complete.
struct VapidKey::Key {
    Pkey pkey;
};

VapidKey::VapidKey(Key* key) : key_(key) {}
// The source is left with null, which the destructor accepts and the key's other public methods
// reject with CryptoError. The declared moves also rule out copying, so each Key has one owner.
VapidKey::VapidKey(VapidKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
VapidKey& VapidKey::operator=(VapidKey&& other) noexcept {
    // Without this test a self-move would delete the key and then keep a pointer to it.
    if (this != &other) {
        delete key_;
        key_ = other.key_;
        other.key_ = nullptr;
    }
    return *this;
}
VapidKey::~VapidKey() { delete key_; }

VapidKey VapidKey::generate() { return VapidKey(new Key{generateKey()}); }

VapidKey VapidKey::fromPrivateKey(std::string_view text) {
    std::optional<std::string> scalar = base64urlDecode(text);
    // 32 bytes are 43 characters unpadded, or 44 with one '='. The scalar's range is checked
    // further on, in publicPointOf.
    if (!scalar || scalar->size() != kScalarSize) throw CryptoError("a VAPID private key is 32 bytes, base64url");
    Pkey pkey = keyFromPrivate(*scalar);
    OPENSSL_cleanse(scalar->data(), scalar->size());
    return VapidKey(new Key{std::move(pkey)});
}

std::string VapidKey::privateKey() const {
    if (!key_) fail("moved-from VAPID key");
    std::string scalar = privateScalar(key_->pkey.get());
    std::string out = base64urlEncode(scalar);
    OPENSSL_cleanse(scalar.data(), scalar.size());
    return out;
}

std::string VapidKey::publicKey() const {
    if (!key_) fail("moved-from VAPID key");
    return base64urlEncode(publicPoint(key_->pkey.get()));
}

// Signs the two encoded parts joined by a dot, exactly as they are sent. `expiresAt` goes into
// `exp` unconverted, and a JWT counts that in seconds since the epoch, unlike a time in
// milliseconds.
std::string VapidKey::jwt(std::string_view audience, int64_t expiresAt, std::string_view subject) const {
    if (!key_) fail("moved-from VAPID key");
    std::string claims = "{\"aud\":" + jsonString(audience) + ",\"exp\":" + std::to_string(expiresAt) +
                         ",\"sub\":" + jsonString(subject) + "}";
    std::string token = base64urlEncode(R"({"typ":"JWT","alg":"ES256"})") + "." + base64urlEncode(claims);

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The first EVP_DigestSign call gives only an upper bound. The second sets the real length,
    // which varies with r and s, so the parser below is given `derLength` and not der.size().
    size_t derLength = 0;
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key_->pkey.get(), nullptr) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &derLength, bytes(token), token.size()) != 1)
        fail("ES256 signing failed");
    std::string der(derLength, '\0');
    if (EVP_DigestSign(ctx.get(), bytes(der), &derLength, bytes(token), token.size()) != 1)
        fail("ES256 signing failed");
    // JWS wants r ‖ s, each 32 bytes, where OpenSSL gives the DER sequence.
    const unsigned char* p = bytes(der);
    std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLength)));
    if (!sig) fail("ES256 signature");
    std::string raw(2 * kScalarSize, '\0');
    // Each half is padded on the left to 32 bytes, so an r or s with leading zeros keeps its
    // place. The 64 bytes become 86 characters.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), bytes(raw), kScalarSize) != kScalarSize ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), bytes(raw) + kScalarSize, kScalarSize) != kScalarSize)
        fail("ES256 signature");
    token += '.';
    token += base64urlEncode(raw);
    return token;
}

std::string VapidKey::authorization(std::string_view audience, int64_t expiresAt, std::string_view subject) const {
    return "vapid t=" + jwt(audience, expiresAt, subject) + ", k=" + publicKey();
}

// Answers nullopt both for an endpoint that does not parse and for a plain http one on another
// host, so a caller cannot tell the two apart.
std::optional<std::string> audienceOf(std::string_view endpoint) {
    std::optional<PushEndpoint> parsed = PushEndpoint::parse(endpoint);
    if (!parsed) return std::nullopt;
    // Plain http is only ever the loopback push service of tests.
    if (parsed->scheme == "http" && parsed->host != "127.0.0.1" && parsed->host != "[::1]") return std::nullopt;
    return parsed->origin();
}

// The fresh salt and ephemeral key matter for more than secrecy of the key: repeating both for one
// subscription would repeat the AES key and nonce, which breaks GCM. The fixed record size of 4096
// limits the text to 4079 bytes; a longer one throws.
std::string encrypt(std::string_view plaintext, std::string_view userAgentPublicKey, std::string_view authSecret) {
    std::array<unsigned char, kSaltSize> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) fail("no random salt");
    Pkey ephemeral = generateKey();
    return encryptRecord(plaintext, ephemeral.get(), userAgentPublicKey, authSecret,
                         std::string_view(reinterpret_cast<const char*>(salt.data()), salt.size()), 4096);
}

// Nothing here is random, so equal arguments give an equal body. The caller must therefore not
// reuse a key and salt pair for different messages.
std::string encryptWith(std::string_view plaintext, std::string_view userAgentPublicKey, std::string_view authSecret,
                        std::string_view ephemeralPrivateKey, std::string_view salt, uint32_t recordSize) {
    Pkey ephemeral = keyFromPrivate(ephemeralPrivateKey);
    return encryptRecord(plaintext, ephemeral.get(), userAgentPublicKey, authSecret, salt, recordSize);
}

} // namespace backend::webpush
