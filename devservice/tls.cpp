#include "tls.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace melvok_devservice {

namespace fs = std::filesystem;

namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

[[noreturn]] void openssl_failed(const char* what) {
  char text[256] = "unknown";
  if (unsigned long e = ERR_get_error(); e != 0) ERR_error_string_n(e, text, sizeof text);
  throw std::runtime_error(std::string("tls: ") + what + ": " + text);
}

void check(int ok, const char* what) {
  if (ok <= 0) openssl_failed(what);
}

Key new_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) openssl_failed("key generation");
  return key;
}

void write_file(const fs::path& path, const std::string& bytes, mode_t mode) {
  const fs::path part = path.string() + ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("tls: cannot write " + part.string());
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(part.c_str(), path.c_str()) != 0) throw std::runtime_error("tls: cannot write " + path.string());
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "key to PEM");
  return bio_text(bio.get());
}

std::string cert_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert), "certificate to PEM");
  return bio_text(bio.get());
}

Key read_key(const fs::path& path) {
  Bio bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) return nullptr;
  return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

Cert read_cert(const fs::path& path) {
  Bio bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) return nullptr;
  return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext) openssl_failed("certificate extension");
  check(X509_add_ext(cert, ext.get(), -1), "certificate extension");
}

Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long days, bool ca) {
  Cert cert(X509_new());
  check(X509_set_version(cert.get(), 2), "certificate version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial), "serial");
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  check(BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr, "serial");
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
  check(X509_set_pubkey(cert.get(), key), "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Melvok development"), -1, -1, 0),
        "subject");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0),
        "subject");
  X509* signer = issuer ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)), "issuer");
  if (ca) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0 ? 1 : 0, "signature");
  return cert;
}

// Good for at least another day, and signed by `ca` when given.
bool still_good(X509* cert, EVP_PKEY* ca_key) {
  std::time_t soon = std::time(nullptr) + 24 * 3600;
  if (X509_cmp_time(X509_get0_notAfter(cert), &soon) <= 0) return false;
  return ca_key == nullptr || X509_verify(cert, ca_key) == 1;
}

}  // namespace

TlsFiles tls_prepare(const fs::path& dir) {
  TlsFiles files{dir / "ca.pem", dir / "cert.pem", dir / "key.pem"};
  const fs::path ca_key_path = dir / "ca-key.pem";

  Key ca_key = read_key(ca_key_path);
  Cert ca = read_cert(files.ca);
  bool new_ca = false;
  if (!ca_key || !ca || X509_check_private_key(ca.get(), ca_key.get()) != 1 || !still_good(ca.get(), nullptr)) {
    ERR_clear_error();
    ca_key = new_key();
    ca = make_cert(ca_key.get(), "Melvok development CA", nullptr, nullptr, 3650, true);
    write_file(ca_key_path, key_pem(ca_key.get()), 0600);
    write_file(files.ca, cert_pem(ca.get()), 0644);
    new_ca = true;
  }

  Key key = read_key(files.key);
  Cert cert = read_cert(files.cert);
  if (new_ca || !key || !cert || X509_check_private_key(cert.get(), key.get()) != 1 || !still_good(cert.get(), ca_key.get())) {
    ERR_clear_error();
    key = new_key();
    cert = make_cert(key.get(), "127.0.0.1", ca.get(), ca_key.get(), 397, false);
    write_file(files.key, key_pem(key.get()), 0600);
    write_file(files.cert, cert_pem(cert.get()), 0644);
  }
  return files;
}

}  // namespace melvok_devservice
