#include "update/signature.h"

#include <sodium.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace vantrel::signature {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr size_t kKeyIdBytes = 8;
constexpr size_t kPublicKeyBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr size_t kSignatureBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;           // 74
constexpr size_t kSaltBytes = 32;
constexpr size_t kSecretKeyBytes = 2 + 2 + 2 + kSaltBytes + 8 + 8 + kKeyIdBytes +          //
                                   crypto_sign_SECRETKEYBYTES + crypto_generichash_BYTES;  // 158
constexpr size_t kHashBytes = crypto_generichash_BYTES_MAX;                                // 64
constexpr size_t kChunkBytes = 64 * 1024;

bool ready() {
  return sodium_init() >= 0;
}

std::optional<Bytes> fromBase64(std::string_view text, size_t expected) {
  Bytes bytes(expected + 1);
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != expected) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::string toBase64(const Bytes& bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Lines without their line breaks (a carriage return before a line feed is dropped too).
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.push_back(line);
  }
  return result;
}

std::string lastLine(const std::string& text) {
  std::string found;
  for (auto& line : lines(text)) {
    if (!line.empty()) found = line;
  }
  return found;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The whole file, when it holds at most `limit` bytes; none when it is larger or unreadable.
std::optional<Bytes> readFile(const std::string& path, size_t limit) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  Bytes bytes;
  std::vector<char> chunk(kChunkBytes);
  while (file) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<size_t>(file.gcount());
    if (got > limit - bytes.size()) return std::nullopt;
    bytes.insert(bytes.end(), chunk.data(), chunk.data() + got);
  }
  if (file.bad()) return std::nullopt;
  return bytes;
}

// BLAKE2b-512 of the file, read in chunks.
std::optional<std::array<unsigned char, kHashBytes>> hashFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kHashBytes);
  std::vector<char> chunk(kChunkBytes);
  while (file) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = file.gcount();
    if (got > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                static_cast<unsigned long long>(got));
    }
  }
  if (file.bad()) return std::nullopt;
  std::array<unsigned char, kHashBytes> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

}  // namespace

bool verifyFile(const std::string& path, const std::string& signatureText,
                const std::string& publicKey, size_t legacyMaxBytes) {
  if (!ready()) return false;
  const auto key = fromBase64(lastLine(publicKey), kPublicKeyBytes);
  if (!key || (*key)[0] != 'E' || (*key)[1] != 'd') return false;
  const unsigned char* keyId = key->data() + 2;
  const unsigned char* keyBytes = key->data() + 2 + kKeyIdBytes;

  const auto text = lines(signatureText);
  if (text.size() < 4 || !startsWith(text[0], kUntrustedPrefix) ||
      !startsWith(text[2], kTrustedPrefix)) {
    return false;
  }
  const auto signature = fromBase64(text[1], kSignatureBytes);
  const auto globalSignature = fromBase64(text[3], crypto_sign_BYTES);
  if (!signature || !globalSignature) return false;
  const unsigned char* signatureKeyId = signature->data() + 2;
  const unsigned char* signatureBytes = signature->data() + 2 + kKeyIdBytes;
  if (std::memcmp(keyId, signatureKeyId, kKeyIdBytes) != 0) return false;

  const char first = static_cast<char>((*signature)[0]);
  const char second = static_cast<char>((*signature)[1]);
  if (first == 'E' && second == 'D') {
    const auto hash = hashFile(path);
    if (!hash ||
        crypto_sign_verify_detached(signatureBytes, hash->data(), hash->size(), keyBytes) != 0) {
      return false;
    }
  } else if (first == 'E' && second == 'd') {
    const auto message = readFile(path, legacyMaxBytes);
    if (!message || crypto_sign_verify_detached(signatureBytes, message->data(), message->size(),
                                                keyBytes) != 0) {
      return false;
    }
  } else {
    return false;
  }

  // The trusted comment is bound to the file's signature by a second signature.
  const std::string_view comment = std::string_view(text[2]).substr(kTrustedPrefix.size());
  Bytes global(signatureBytes, signatureBytes + crypto_sign_BYTES);
  global.insert(global.end(), comment.begin(), comment.end());
  return crypto_sign_verify_detached(globalSignature->data(), global.data(), global.size(),
                                     keyBytes) == 0;
}

std::optional<KeyPair> generateKeyPair() {
  if (!ready()) return std::nullopt;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicBytes{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretBytes{};
  std::array<unsigned char, kKeyIdBytes> keyId{};
  crypto_sign_keypair(publicBytes.data(), secretBytes.data());
  randombytes_buf(keyId.data(), keyId.size());

  Bytes publicKey = {'E', 'd'};
  publicKey.insert(publicKey.end(), keyId.begin(), keyId.end());
  publicKey.insert(publicKey.end(), publicBytes.begin(), publicBytes.end());

  // Signature algorithm, no key derivation (no password), BLAKE2b checksum; the unused salt and
  // limits are zero.
  Bytes secret = {'E', 'd', 0, 0, 'B', '2'};
  secret.resize(secret.size() + kSaltBytes + 8 + 8, 0);
  secret.insert(secret.end(), keyId.begin(), keyId.end());
  secret.insert(secret.end(), secretBytes.begin(), secretBytes.end());
  std::array<unsigned char, crypto_generichash_BYTES> check{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, check.size());
  crypto_generichash_update(&state, publicKey.data(), 2);
  crypto_generichash_update(&state, keyId.data(), keyId.size());
  crypto_generichash_update(&state, secretBytes.data(), secretBytes.size());
  crypto_generichash_final(&state, check.data(), check.size());
  secret.insert(secret.end(), check.begin(), check.end());
  sodium_memzero(secretBytes.data(), secretBytes.size());

  char idText[kKeyIdBytes * 2 + 1];
  std::array<unsigned char, kKeyIdBytes> idBigEndian{};
  for (size_t i = 0; i < kKeyIdBytes; ++i) idBigEndian[i] = keyId[kKeyIdBytes - 1 - i];
  sodium_bin2hex(idText, sizeof idText, idBigEndian.data(), idBigEndian.size());
  std::string id(idText);
  for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  KeyPair pair;
  pair.publicKey = toBase64(publicKey);
  pair.publicKeyFile =
      std::string(kUntrustedPrefix) + "minisign public key " + id + "\n" + pair.publicKey + "\n";
  pair.secretKeyFile =
      std::string(kUntrustedPrefix) + "minisign secret key " + id + "\n" + toBase64(secret) + "\n";
  sodium_memzero(secret.data(), secret.size());
  return pair;
}

std::optional<std::string> signFile(const std::string& path, const std::string& secretKeyFile,
                                    const std::string& trustedComment, std::string& error,
                                    bool legacy) {
  if (!ready()) {
    error = "the crypto library cannot start";
    return std::nullopt;
  }
  if (trustedComment.find_first_of("\r\n") != std::string::npos) {
    error = "the trusted comment must be one line";
    return std::nullopt;
  }
  auto secret = fromBase64(lastLine(secretKeyFile), kSecretKeyBytes);
  if (!secret || (*secret)[0] != 'E' || (*secret)[1] != 'd' || (*secret)[4] != 'B' ||
      (*secret)[5] != '2') {
    error = "not a minisign secret key";
    return std::nullopt;
  }
  if ((*secret)[2] != 0 || (*secret)[3] != 0) {
    error = "the secret key is password-protected; use one made without a password";
    sodium_memzero(secret->data(), secret->size());
    return std::nullopt;
  }
  const unsigned char* keyId = secret->data() + 6 + kSaltBytes + 16;
  const unsigned char* secretBytes = keyId + kKeyIdBytes;
  const unsigned char* check = secretBytes + crypto_sign_SECRETKEYBYTES;

  std::array<unsigned char, crypto_generichash_BYTES> computed{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, computed.size());
  crypto_generichash_update(&state, secret->data(), 2);
  crypto_generichash_update(&state, keyId, kKeyIdBytes);
  crypto_generichash_update(&state, secretBytes, crypto_sign_SECRETKEYBYTES);
  crypto_generichash_final(&state, computed.data(), computed.size());
  // minisign leaves the checksum of a password-less key empty (all zero).
  const bool unchecked = sodium_is_zero(check, computed.size()) == 1;
  if (!unchecked && sodium_memcmp(computed.data(), check, computed.size()) != 0) {
    error = "the secret key is damaged (checksum mismatch)";
    sodium_memzero(secret->data(), secret->size());
    return std::nullopt;
  }

  std::optional<Bytes> message;
  if (legacy) {
    message = readFile(path, static_cast<size_t>(-1));
  } else if (const auto hash = hashFile(path)) {
    message = Bytes(hash->begin(), hash->end());
  }
  if (!message) {
    error = "cannot read " + path;
    sodium_memzero(secret->data(), secret->size());
    return std::nullopt;
  }
  Bytes signature = {'E', static_cast<unsigned char>(legacy ? 'd' : 'D')};
  signature.insert(signature.end(), keyId, keyId + kKeyIdBytes);
  signature.resize(signature.size() + crypto_sign_BYTES);
  unsigned char* signatureBytes = signature.data() + 2 + kKeyIdBytes;
  crypto_sign_detached(signatureBytes, nullptr, message->data(), message->size(), secretBytes);

  Bytes global(signatureBytes, signatureBytes + crypto_sign_BYTES);
  global.insert(global.end(), trustedComment.begin(), trustedComment.end());
  Bytes globalSignature(crypto_sign_BYTES);
  crypto_sign_detached(globalSignature.data(), nullptr, global.data(), global.size(), secretBytes);
  sodium_memzero(secret->data(), secret->size());

  return std::string(kUntrustedPrefix) + "signature from vantrel-sign-release secret key\n" +
         toBase64(signature) + "\n" + std::string(kTrustedPrefix) + trustedComment + "\n" +
         toBase64(globalSignature) + "\n";
}

}  // namespace vantrel::signature
