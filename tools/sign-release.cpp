// Makes the signing key of the release archives and signs archives with it, in minisign's
// formats (minisign -V checks the signatures it writes).
//
//   vantrel-sign-release --generate-key <secret-key-file> <public-key-file>
//   vantrel-sign-release <secret-key-file> <file> [<signature-file>]   (default <file>.minisig)
//   vantrel-sign-release --manifest                 (the bundle manifest of this build, as JSON)
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "common/build_config.h"
#include "common/settings.h"
#include "update/signature.h"

namespace {

namespace fs = std::filesystem;

int usage() {
  std::cerr << "usage: vantrel-sign-release --generate-key <secret-key-file> <public-key-file>\n"
               "       vantrel-sign-release <secret-key-file> <file> [<signature-file>]\n"
               "       vantrel-sign-release --manifest\n";
  return 2;
}

bool writeFile(const std::string& path, const std::string& text, fs::perms permissions) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  std::error_code ignored;
  fs::permissions(path, permissions, ignored);
  file << text;
  file.close();
  return static_cast<bool>(file);
}

int generateKey(const std::string& secretPath, const std::string& publicPath) {
  if (fs::exists(secretPath)) {
    std::cerr << secretPath << " exists; not overwriting a secret key\n";
    return 1;
  }
  const auto pair = vantrel::signature::generateKeyPair();
  if (!pair) {
    std::cerr << "cannot start the crypto library\n";
    return 1;
  }
  umask(077);
  if (!writeFile(secretPath, pair->secretKeyFile, fs::perms::owner_read | fs::perms::owner_write)) {
    std::cerr << "cannot write " << secretPath << "\n";
    return 1;
  }
  if (!writeFile(publicPath, pair->publicKeyFile,
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                     fs::perms::others_read)) {
    std::cerr << "cannot write " << publicPath << "\n";
    return 1;
  }
  std::cout << "Build with -DVANTREL_UPDATE_PUBLIC_KEY=" << pair->publicKey << "\n";
  return 0;
}

int sign(const std::string& secretPath, const std::string& path, const std::string& output) {
  std::ifstream secretFile(secretPath, std::ios::binary);
  if (!secretFile) {
    std::cerr << "cannot read " << secretPath << "\n";
    return 1;
  }
  const std::string secret((std::istreambuf_iterator<char>(secretFile)),
                           std::istreambuf_iterator<char>());
  const std::string comment = "timestamp:" + std::to_string(std::time(nullptr)) +
                              "\tfile:" + fs::path(path).filename().string() + "\thashed";
  std::string error;
  const auto text = vantrel::signature::signFile(path, secret, comment, error);
  if (!text) {
    std::cerr << error << "\n";
    return 1;
  }
  if (!writeFile(output, *text,
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                     fs::perms::others_read)) {
    std::cerr << "cannot write " << output << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--manifest") {
    const nlohmann::json manifest = {
        {"identifier", std::string(vantrel::settings::defaultIdentifier)},
        {"version", VANTREL_VERSION},
    };
    std::cout << manifest.dump(2) << "\n";
    return 0;
  }
  if (args.size() == 3 && args[0] == "--generate-key") return generateKey(args[1], args[2]);
  if ((args.size() == 2 || args.size() == 3) && !args[0].starts_with("--")) {
    return sign(args[0], args[1], args.size() == 3 ? args[2] : args[1] + ".minisig");
  }
  return usage();
}
