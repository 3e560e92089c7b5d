// Release signatures: the prehashed form for any size, the legacy form only for small files.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "update/signature.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

TEST(SignatureTest, LegacySignaturesAreCheckedForSmallFilesOnly) {
  const auto key = signature::generateKeyPair();
  ASSERT_TRUE(key);
  const fs::path path =
      fs::temp_directory_path() / ("vantrel-signature-" + std::to_string(getpid()));
  std::ofstream(path, std::ios::binary) << std::string(100'000, 'a');
  std::string error;
  const auto legacy = signature::signFile(path, key->secretKeyFile, "c", error, true);
  const auto hashed = signature::signFile(path, key->secretKeyFile, "c", error);
  ASSERT_TRUE(legacy && hashed) << error;
  ASSERT_NE(*legacy, *hashed);

  EXPECT_TRUE(signature::verifyFile(path, *legacy, key->publicKey));
  EXPECT_TRUE(signature::verifyFile(path, *legacy, key->publicKey, 100'000));
  // One byte over the size it may read whole: refused, while the prehashed form still passes.
  EXPECT_FALSE(signature::verifyFile(path, *legacy, key->publicKey, 99'999));
  EXPECT_TRUE(signature::verifyFile(path, *hashed, key->publicKey, 99'999));
  fs::remove(path);
}

}  // namespace
}  // namespace vantrel
