#include "transport/TlsFileCheck.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "common/Exceptions.h"
#include "common/SmallFile.h"

namespace {

template <auto Free>
struct TFreeWith {
    template <typename T>
    void operator()(T* object) const {
        Free(object);
    }
};
using TBio = std::unique_ptr<BIO, TFreeWith<BIO_free>>;
using TCertificate = std::unique_ptr<X509, TFreeWith<X509_free>>;
using TKey = std::unique_ptr<EVP_PKEY, TFreeWith<EVP_PKEY_free>>;
using TPkcs12 = std::unique_ptr<PKCS12, TFreeWith<PKCS12_free>>;

// Far beyond any bundle of authorities or any certificate file.
constexpr std::size_t kLargestTlsFile = std::size_t{16} * 1024 * 1024;

[[noreturn]] void Fail(const std::string& message) {
    // What OpenSSL queued on the way is told by the message; left queued, it would be taken for
    // the cause of the next failure of this thread.
    ERR_clear_error();
    throw ESOAPHTTPException(message);
}

[[noreturn]] void FailPassphrase(const std::string& message, const std::string& path,
                                 bool missing) {
    ERR_clear_error();
    throw ETlsPassphraseError(message, path, missing);
}

std::string Named(const char* what, const std::string& path) {
    return std::string(what) + " \"" + path + "\"";
}

// The whole file; raises for one that cannot be read.
std::string ReadFile(const char* what, const std::string& path) {
    TSmallFile file = ReadSmallFile(path, kLargestTlsFile);
    if (file.Problem == TSmallFile::TProblem::Unreadable) {
        Fail("Cannot read the " + Named(what, path) + ": " + file.Reason);
    }
    if (file.Problem == TSmallFile::TProblem::TooLarge) {
        Fail("The " + Named(what, path) + " is larger than 16 MiB");
    }
    if (file.Bytes.empty()) Fail("The " + Named(what, path) + " is empty");
    return std::move(file.Bytes);
}

TBio MemoryOf(const std::string& bytes) {
    TBio bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio) Fail("Out of memory reading TLS files");
    return bio;
}

bool LooksLikePem(const std::string& bytes) {
    return bytes.find("-----BEGIN ") != std::string::npos;
}

std::string ReadAuthorities(const std::string& path) {
    std::string bytes = ReadFile("CA file", path);
    const TBio bio = MemoryOf(bytes);
    const TCertificate first(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!first) Fail("The " + Named("CA file", path) + " holds no PEM certificate");
    return bytes;
}

// The passphrase for OpenSSL's PEM reader, which asks for one only when the key is encrypted;
// without one the read fails instead of asking on the terminal.
struct TPassphraseAsk {
    const std::string* passphrase;
    bool asked = false;
};

int GivePassphrase(char* buffer, int size, int /*rwflag*/, void* userData) {
    auto& ask = *static_cast<TPassphraseAsk*>(userData);
    ask.asked = true;
    const std::string& passphrase = *ask.passphrase;
    if (passphrase.empty() || passphrase.size() > static_cast<std::size_t>(size)) return 0;
    std::memcpy(buffer, passphrase.data(), passphrase.size());
    return static_cast<int>(passphrase.size());
}

TKey ReadPemKey(const char* what, const std::string& path, const std::string& bytes,
                const std::string& passphrase) {
    const TBio bio = MemoryOf(bytes);
    TPassphraseAsk ask{&passphrase};
    TKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, &GivePassphrase, &ask));
    if (key) return key;
    if (ask.asked && passphrase.empty()) {
        FailPassphrase("The " + Named(what, path) + " needs a passphrase", path, true);
    }
    if (ask.asked)
        FailPassphrase("The passphrase does not open the " + Named(what, path), path, false);
    Fail("The " + Named(what, path) + " holds no PEM private key");
}

// The bytes of the key that belongs to the PEM certificate `bytes`.
std::string ReadPemCertificateKey(const TConnectionOptions& options, const std::string& bytes) {
    const std::string& path = options.ClientCertificate;
    const TBio bio = MemoryOf(bytes);
    const TCertificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate)
        Fail("The " + Named("client certificate", path) + " holds no PEM certificate");
    const bool ownKeyFile = !options.ClientKey.empty();
    const char* keyWhat = ownKeyFile ? "client key" : "client certificate";
    const std::string& keyPath = ownKeyFile ? options.ClientKey : path;
    std::string keyBytes = ownKeyFile ? ReadFile(keyWhat, keyPath) : bytes;
    const TKey key = ReadPemKey(keyWhat, keyPath, keyBytes, options.Passphrase);
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        Fail("The key in the " + Named(keyWhat, keyPath) + " does not belong to the " +
             Named("client certificate", path));
    }
    return keyBytes;
}

// A MAC that the passphrase does not verify: a wrong passphrase. Without one, OpenSSL's parse
// tries none and an empty one, and so does this.
bool PassphraseFails(PKCS12* file, const char* passphrase) {
    if (PKCS12_mac_present(file) != 1) return false;
    if (passphrase != nullptr) return PKCS12_verify_mac(file, passphrase, -1) != 1;
    return PKCS12_verify_mac(file, nullptr, 0) != 1 && PKCS12_verify_mac(file, "", 0) != 1;
}

void CheckPkcs12(const TConnectionOptions& options, const TPkcs12& file) {
    const std::string& path = options.ClientCertificate;
    // As libcurl opens it: without a passphrase, none at all rather than an empty one.
    const char* passphrase = options.Passphrase.empty() ? nullptr : options.Passphrase.c_str();
    if (PassphraseFails(file.get(), passphrase)) {
        if (passphrase == nullptr) {
            FailPassphrase("The " + Named("client certificate", path) + " needs a passphrase", path,
                           true);
        }
        FailPassphrase("The passphrase does not open the " + Named("client certificate", path),
                       path, false);
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* chain = nullptr;
    const bool parsed = PKCS12_parse(file.get(), passphrase, &key, &certificate, &chain) == 1;
    const TKey ownedKey(key);
    const TCertificate ownedCertificate(certificate);
    sk_X509_pop_free(chain, X509_free);
    if (!parsed || !ownedKey || !ownedCertificate) {
        Fail("The " + Named("client certificate", path) + " holds no certificate with its key");
    }
}

void ReadClientCertificate(const TConnectionOptions& options, TCheckedTlsFiles& checked) {
    const std::string& path = options.ClientCertificate;
    std::string bytes = ReadFile("client certificate", path);
    TCertificateType type = options.ClientCertificateType;
    TPkcs12 pkcs12;
    if (type != TCertificateType::PEM &&
        !(type == TCertificateType::Detect && LooksLikePem(bytes))) {
        const TBio bio = MemoryOf(bytes);
        pkcs12.reset(d2i_PKCS12_bio(bio.get(), nullptr));
        if (pkcs12) {
            type = TCertificateType::P12;
        } else if (type == TCertificateType::P12) {
            Fail("The " + Named("client certificate", path) + " is no PKCS#12 file");
        } else {
            Fail("The " + Named("client certificate", path) + " is neither PEM nor PKCS#12");
        }
    }
    if (type == TCertificateType::P12) {
        CheckPkcs12(options, pkcs12);
    } else {
        type = TCertificateType::PEM;
        checked.ClientKey = ReadPemCertificateKey(options, bytes);
    }
    checked.ClientCertificate = std::move(bytes);
    checked.ClientCertificateType = type;
}

}  // namespace

TCheckedTlsFiles CheckTlsFiles(const TConnectionOptions& options) {
    if (options.TlsFilesOnce) return options.TlsFilesOnce->Check(options);
    TCheckedTlsFiles checked;
    if (!options.CAFile.empty()) checked.Authorities = ReadAuthorities(options.CAFile);
    if (!options.ClientCertificate.empty()) {
        ReadClientCertificate(options, checked);
    } else if (!options.ClientKey.empty()) {
        Fail("The " + Named("client key", options.ClientKey) + " is given without a certificate");
    }
    // The reads may leave notes of blocks they skipped; libcurl would take them for the cause of
    // a later failure of this thread.
    ERR_clear_error();
    return checked;
}

TCheckedTlsFiles TTlsFilesOnce::Check(const TConnectionOptions& options) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (!read_) {
        TConnectionOptions reading = options;
        reading.TlsFilesOnce = nullptr;
        // Each send raises a copy of its own: the sends run on threads of their own.
        try {
            files_ = CheckTlsFiles(reading);
        } catch (const ETlsPassphraseError& failure) {
            passphraseFailure_ = failure;
        } catch (const ESOAPHTTPException& failure) {
            failure_ = failure;
        }
        read_ = true;
    }
    if (passphraseFailure_) throw ETlsPassphraseError(*passphraseFailure_);
    if (failure_) throw ESOAPHTTPException(*failure_);
    return files_;
}
