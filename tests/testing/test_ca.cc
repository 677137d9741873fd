/*
 * Makes throwaway certificates as PEM files for TLS tests: a CA, a server certificate signed by
 * it, and a second CA that has signed only itself. Create makes a temporary directory and gives it
 * to the TestCa, then makes the keys, the certificates and at last the files. MakeCert builds and
 * signs all three certificates. Failures travel up as Error values, with OpenSSL's own reason
 * where a call to it failed, and the destructor removes the directory with its contents.
 */
#include "testing/test_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <random>
#include <system_error>

namespace tarnvik::testing {

namespace {

// These deleters let unique_ptr own OpenSSL's objects, so an early return frees what was made so
// far.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Both are in seconds. Starting an hour back lets a verifier whose clock runs a little behind
// accept a fresh certificate.
constexpr long kValidBeforeNow = 60 * 60;
constexpr long kValidAfterNow = 7 * 24 * 60 * 60;

// Returns `what` followed by the oldest queued OpenSSL error, and clears the queue.
Error OpenSslError(const std::string& what) {
  char text[256] = "unknown error";
  // An empty queue gives 0 and leaves the default text. Clearing the rest keeps old errors from
  // turning up as the reason of a later failure.
  const unsigned long code = ERR_get_error();
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return Error(what + ": " + text);
}

bool IsIpLiteral(const std::string& name) {
  if (name.find(':') != std::string::npos) return true;
  return name.find_first_not_of("0123456789.") == std::string::npos;
}

// The subject alternative names in OpenSSL's configuration syntax.
std::string AltNames(const std::vector<std::string>& names) {
  // For "localhost" and "::1" this gives "DNS:localhost,IP:::1". A comma inside a name would start
  // a new entry.
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ',';
    text += IsIpLiteral(name) ? "IP:" : "DNS:";
    text += name;
  }
  return text;
}

Result<void> AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  // Tells OpenSSL which certificates to take key identifiers from: the subject's from `cert`, the
  // authority's from `issuer`.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (extension == nullptr) return Fail(OpenSslError("extension " + value));
  // The -1 appends. X509_add_ext stores a copy, so the extension is freed here whether or not it
  // was added.
  const int added = X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
  if (added != 1) return Fail(OpenSslError("adding extension " + value));
  return {};
}

// Ends the loop in MakeCert when no attempt can succeed, as with a key on a larger curve; at the
// odds given there, chance alone does not use up 64 attempts.
constexpr int kSigningAttempts = 64;

// Whether the ECDSA signature of `cert` has r and s of 32 bytes each.
bool HasFullLengthSignature(const X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  // d2i_ECDSA_SIG moves the pointer it is given, so it gets a copy and the certificate's own stays
  // in place.
  const unsigned char* der = signature->data;
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &der, signature->length);
  if (parsed == nullptr) return false;
  // BN_num_bytes leaves out leading zero bytes, so a value below 2^248 counts as 31 bytes or fewer
  // and fails. Both numbers belong to `parsed` and must be read before it is freed.
  const bool full = BN_num_bytes(ECDSA_SIG_get0_r(parsed)) == 32 &&
                    BN_num_bytes(ECDSA_SIG_get0_s(parsed)) == 32;
  ECDSA_SIG_free(parsed);
  return full;
}

struct CertProfile {
  std::string common_name;
  bool is_ca = false;
  std::vector<std::string> names;  // for a server certificate
};

// Makes a certificate for `key`, signed by `issuer_key` as `issuer`, or
// self-signed when `issuer` is null.
Result<CertPtr> MakeCert(const CertProfile& profile, EVP_PKEY* key, X509* issuer,
                         EVP_PKEY* issuer_key) {
  CertPtr cert(X509_new());
  if (!cert) return Fail(OpenSslError("X509_new"));
  std::uint64_t serial = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) {
    return Fail(OpenSslError("RAND_bytes"));
  }
  // Versions count from zero: 2 stands for X.509 v3, which extensions need.
  X509_set_version(cert.get(), 2);
  // The shift leaves 63 random bits, so the serial number fits in 8 bytes as a positive DER
  // integer.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kValidBeforeNow);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidAfterNow);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(profile.common_name.c_str()),
                             -1, -1, 0);
  // A self-signed certificate is its own signer, so its subject has to be filled in before it is
  // copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

  // The order matters: a self-signed certificate takes its authority key identifier from its own
  // subject key identifier, which must be there first. That one is a hash of the public key set
  // above.
  std::vector<std::pair<int, std::string>> extensions = {
      {NID_subject_key_identifier, "hash"},
      {NID_authority_key_identifier, "keyid:always"},
  };
  if (profile.is_ca) {
    extensions.push_back({NID_basic_constraints, "critical,CA:TRUE"});
    extensions.push_back({NID_key_usage, "critical,keyCertSign,cRLSign"});
  } else {
    extensions.push_back({NID_basic_constraints, "critical,CA:FALSE"});
    extensions.push_back({NID_key_usage, "critical,digitalSignature"});
    extensions.push_back({NID_ext_key_usage, "serverAuth"});
    // Clients check the host against these names rather than the common name, so a host the test
    // connects to has to be listed.
    extensions.push_back({NID_subject_alt_name, AltNames(profile.names)});
  }
  for (const auto& [nid, value] : extensions) {
    Result<void> added = AddExtension(cert.get(), signer, nid, value);
    if (!added) return Fail(added.error());
  }
  // Wine's certificate chain check rejects an ECDSA signature whose r or s
  // is shorter than the curve's 32 bytes (a leading zero byte, about one
  // signature in a hundred), so sign again until both have full length:
  // every signature is random, and a verifier that is right accepts either.
  for (int attempt = 0; attempt < kSigningAttempts; ++attempt) {
    // Signing comes after the other fields are set, because the signature covers them. Another
    // attempt replaces the signature and changes nothing else.
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) {
      return Fail(OpenSslError("X509_sign"));
    }
    if (HasFullLengthSignature(cert.get())) return cert;
  }
  return Fail("no full-length signature in " + std::to_string(kSigningAttempts) + " attempts");
}

// HasFullLengthSignature counts on this curve's 32-byte numbers; another curve would need another
// length there.
Result<KeyPtr> MakeKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return Fail(OpenSslError("EVP_EC_gen"));
  return key;
}

// Writes the certificate if there is one and else the key, so a caller passes one of them and null
// for the other. The key goes out unencrypted, as no cipher is given.
Result<void> WritePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  BioPtr bio(BIO_new_file(path.string().c_str(), "w"));
  if (!bio) return Fail(OpenSslError(path.string()));
  const int written = cert != nullptr
                          ? PEM_write_bio_X509(bio.get(), cert)
                          : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0,
                                                     nullptr, nullptr);
  if (written != 1) return Fail(OpenSslError(path.string()));
  return {};
}

// Creates a directory of a name no one else uses, under the system's
// temporary directory.
Result<std::filesystem::path> MakeTempDirectory() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return Fail("temporary directory: " + error.message());
  std::random_device random;
  constexpr int kTries = 100;
  for (int i = 0; i < kTries; ++i) {
    const std::filesystem::path path = base / ("tarnvik-test-" + std::to_string(random()));
    // When the directory already exists this returns false without an error, so the loop tries
    // another number instead of sharing it. A real error ends the search at once.
    if (std::filesystem::create_directory(path, error)) return path;
    if (error) return Fail(path.string() + ": " + error.message());
  }
  return Fail("no free temporary directory name under " + base.string());
}

}  // namespace

// Create also takes the first of the names it is given as the server certificate's common name.
std::vector<std::string> DefaultServerNames() {
  return {"api.cloudflare.com", "api.ipify.org", "localhost", "127.0.0.1", "::1"};
}

Result<std::unique_ptr<TestCa>> TestCa::Create(const std::vector<std::string>& server_names) {
  Result<std::filesystem::path> directory = MakeTempDirectory();
  if (!directory) return Fail(directory.error());
  // From here on the destructor removes the directory on every failure path.
  std::unique_ptr<TestCa> ca(new TestCa(*directory));

  Result<KeyPtr> ca_key = MakeKey();
  Result<KeyPtr> server_key = MakeKey();
  Result<KeyPtr> untrusted_key = MakeKey();
  if (!ca_key) return Fail(ca_key.error());
  if (!server_key) return Fail(server_key.error());
  if (!untrusted_key) return Fail(untrusted_key.error());

  Result<CertPtr> ca_cert =
      MakeCert({"tarnvik test CA", true, {}}, ca_key->get(), nullptr, ca_key->get());
  if (!ca_cert) return Fail(ca_cert.error());
  Result<CertPtr> server_cert = MakeCert({server_names.empty() ? "server" : server_names[0],
                                          false, server_names},
                                         server_key->get(), ca_cert->get(), ca_key->get());
  if (!server_cert) return Fail(server_cert.error());
  // Signed with its own key, so a client that trusts only this CA should refuse the server
  // certificate.
  Result<CertPtr> untrusted_cert = MakeCert({"tarnvik untrusted CA", true, {}},
                                            untrusted_key->get(), nullptr, untrusted_key->get());
  if (!untrusted_cert) return Fail(untrusted_cert.error());

  // The list is complete before the loop starts, so all four files are attempted and the first
  // failure in this order is reported. Of the keys only the server's is written; the two CA keys
  // are dropped on return.
  for (Result<void> written : {WritePem(ca->ca_cert_file(), ca_cert->get(), nullptr),
                               WritePem(ca->server_cert_file(), server_cert->get(), nullptr),
                               WritePem(ca->server_key_file(), nullptr, server_key->get()),
                               WritePem(ca->untrusted_ca_cert_file(), untrusted_cert->get(),
                                        nullptr)}) {
    if (!written) return Fail(written.error());
  }
  return ca;
}

TestCa::~TestCa() {
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(directory_, ignored);
}

}  // namespace tarnvik::testing
