// Signed fixtures for the updater's tests, made by Debian's minisign as the tests run.
#pragma once

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/system.hpp"

namespace zelvo::test {

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A minisign key pair without a password, in a folder of its own.
class Signer {
 public:
  Signer() { run({"-G", "-W", "-p", tool_path(pub()), "-s", tool_path(key())}); }
  std::filesystem::path dir() const { return dir_.path(); }
  std::filesystem::path pub() const { return dir_ / "k.pub"; }
  std::filesystem::path key() const { return dir_ / "k.key"; }
  // The manifest's form of the public key: Base64 of the whole file.
  std::string public_key() const { return base64(read_text(pub())); }

  // Signs `data` (prehashed "ED" by default, "Ed" when legacy) and answers the text
  // of the signature file.
  std::string sign(const std::string& data, bool legacy = false,
                   const std::string& comment = "zelvo test") const {
    auto file = dir_ / "data";
    write_text(file, data);
    std::filesystem::remove(dir_ / "data.minisig");
    std::vector<std::string> args{"-S"};
    if (legacy) args.push_back("-l");
    args.insert(args.end(), {"-s", tool_path(key()), "-m", tool_path(file), "-t", comment});
    run(args);
    return read_text(dir_ / "data.minisig");
  }

 private:
  static void run(const std::vector<std::string>& args) {
    if (const int status = run_tool(MINISIGN, args); status != 0)
      throw std::runtime_error("minisign " + args.front() + " failed with status " +
                               std::to_string(status));
  }
  TempFolder dir_{"zelvo-sign-"};
};

}  // namespace zelvo::test
