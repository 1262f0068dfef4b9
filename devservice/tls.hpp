#pragma once
// The development service's own test CA and server certificate, made with OpenSSL in its
// state folder: ca.pem (the CA that clients trust), ca-key.pem, cert.pem and key.pem (the
// server's, for 127.0.0.1, ::1 and localhost). Existing files are kept while they are good.
#include <filesystem>
#include <string>

namespace melvok_devservice {

struct TlsFiles {
  std::filesystem::path ca;
  std::filesystem::path cert;
  std::filesystem::path key;
};

// Makes or checks the files; throws std::runtime_error when OpenSSL fails.
TlsFiles tls_prepare(const std::filesystem::path& dir);

}  // namespace melvok_devservice
