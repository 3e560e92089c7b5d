// Detached Ed25519 signatures over release archives, in minisign's text formats.
//
// Public key: one base64 line of "Ed" + key id (8 bytes) + Ed25519 public key (32 bytes), in a
// file after an "untrusted comment:" line. Signature file: an "untrusted comment:" line, the base64
// of "ED" + key id + the signature of the file's BLAKE2b-512 hash (or "Ed" + key id + the
// signature of the file itself), a "trusted comment:" line, and the base64 of a signature over the
// first signature followed by the trusted comment's text. Secret key: minisign's layout, without
// a password ("minisign -G -W" makes the same).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vantrel::signature {

// A legacy signature ("Ed": of the file itself rather than of its hash) can only be checked with
// the whole file in memory, so it is accepted for files up to this size only. Larger files need
// the prehashed form ("ED"), which is checked while the file is read in chunks.
inline constexpr size_t kLegacyMaxBytes = 16 * 1024 * 1024;

// True when `signatureText` is a well-formed signature of the file at `path`, made with the
// secret key of `publicKey`, and its trusted comment carries a valid signature too. `publicKey`
// is the base64 line, or the text of a public key file (its last non-empty line is used). A
// legacy signature of a file larger than `legacyMaxBytes` is refused unread. Blocks while the file
// is read: call it off the main thread.
bool verifyFile(const std::string& path, const std::string& signatureText,
                const std::string& publicKey, size_t legacyMaxBytes = kLegacyMaxBytes);

struct KeyPair {
  std::string publicKeyFile;  // "untrusted comment: ..." line, then the base64 line
  std::string publicKey;      // the base64 line alone
  std::string secretKeyFile;  // "untrusted comment: ..." line, then the base64 line
};

// A fresh key pair with a random key id; none when the crypto library cannot start.
std::optional<KeyPair> generateKeyPair();

// The text of a signature file for the file at `path`, signed (prehashed, unless `legacy`) with
// the secret key in `secretKeyFile`, carrying `trustedComment` (one line). None with `error` set
// on failure (key unreadable or password-protected, file unreadable, comment with a line break).
std::optional<std::string> signFile(const std::string& path, const std::string& secretKeyFile,
                                    const std::string& trustedComment, std::string& error,
                                    bool legacy = false);

}  // namespace vantrel::signature
