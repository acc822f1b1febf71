// Signed fixtures for the updater's tests, made by Debian's minisign as the tests run.
#pragma once

#include <sodium.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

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
  Signer() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zelvo-sign-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    run("-G -W -p " + quoted(pub()) + " -s " + quoted(key()));
  }
  ~Signer() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir() const { return dir_; }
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
    run(std::string("-S ") + (legacy ? "-l " : "") + "-s " + quoted(key()) + " -m " + quoted(file) +
        " -t " + quoted(comment));
    return read_text(dir_ / "data.minisig");
  }

 private:
  static std::string quoted(const std::filesystem::path& p) { return quoted(p.string()); }
  static std::string quoted(const std::string& s) { return "'" + s + "'"; }
  static void run(const std::string& args) {
    const std::string cmd = std::string(MINISIGN) + " " + args + " </dev/null >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign failed: " + args);
  }
  std::filesystem::path dir_;
};

}  // namespace zelvo::test
