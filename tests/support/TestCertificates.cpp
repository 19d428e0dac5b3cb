/*
 * Runs a shell script that has openssl make a small test authority and the certificates around it,
 * then exposes the resulting file paths as one struct. The first call to the accessor builds a
 * function-local static: its folder is created, the script is written there and run, and the
 * struct is filled with paths into that folder. Later calls return the same struct without running
 * openssl again. The paths hold until the static is destroyed at process exit, when the folder
 * goes with it.
 */
#include "TestCertificates.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "TempFolder.h"

namespace testsupport {

namespace {

// EC keys: quick to make. The expired certificate needs dates in the past, which only the
// "ca" command can set.
constexpr const char* kScript = R"script(set -e
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }
key ca.key
openssl req -x509 -new -key ca.key -out ca.pem -days 3650 -subj "/CN=Quorvane Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
leaf() {
  key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$2"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -set_serial "$4" -days 3650 \
    -extfile "$1.ext" -out "$1.pem"
}
leaf trusted localhost "IP:127.0.0.1,DNS:localhost" 11
leaf wronghost wrong.example "DNS:wrong.example" 12
cat > ca.cnf <<'EOF_CNF'
[ ca ]
default_ca = testca
[ testca ]
database = index.txt
new_certs_dir = .
certificate = ca.pem
private_key = ca.key
serial = serial
default_md = sha256
policy = anything
x509_extensions = leaf
unique_subject = no
[ anything ]
commonName = supplied
[ leaf ]
subjectAltName = IP:127.0.0.1,DNS:localhost
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
EOF_CNF
: > index.txt
echo 1000 > serial
key expired.key
openssl req -new -key expired.key -out expired.csr -subj "/CN=localhost"
openssl ca -batch -notext -config ca.cnf -in expired.csr -out expired.pem \
  -startdate 20200101000000Z -enddate 20200102000000Z
# Ending a set time from now, half a day past whole days so that the days left stay whole for a
# test run; the end as the details show it beside each.
ending() {
  end=$(( $(date +%s) + $3 * 86400 + 43200 ))
  key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$2"
  openssl ca -batch -notext -config ca.cnf -in "$1.csr" -out "$1.pem" \
    -enddate "$(date -u -d "@$end" +%Y%m%d%H%M%SZ)"
  date -u -d "@$end" +%Y-%m-%dT%H:%M:%SZ | tr -d '\n' > "$1.end"
}
ending soon "Quorvane Soon Service" 5
ending later "Quorvane Later Service" 400
key selfsigned.key
openssl req -x509 -new -key selfsigned.key -out selfsigned.pem -days 3650 -subj "/CN=localhost" \
  -addext "subjectAltName=IP:127.0.0.1,DNS:localhost"
key client.key
openssl req -new -key client.key -out client.csr -subj "/CN=Quorvane Test Client"
printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n' > client.ext
openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -set_serial 21 -days 3650 \
  -extfile client.ext -out client.pem
cat client.pem client.key > client-combined.pem
openssl pkey -in client.key -aes256 -passout "pass:$PASSPHRASE" -out client-encrypted.key
openssl pkcs12 -export -in client.pem -inkey client.key -passout "pass:$PASSPHRASE" \
  -out client.p12
openssl pkcs12 -export -in client.pem -inkey client.key -passout pass: -out client-open.p12
key stranger.key
openssl req -x509 -new -key stranger.key -out stranger.pem -days 3650 -subj "/CN=Stranger" \
  -addext "extendedKeyUsage=clientAuth"
)script";

// The folder goes when the process ends, or at once when openssl fails.
class TCertificateFolder {
  public:
    TCertificateFolder() {
        folder_.Write("make.sh", kScript);
        // The script uses relative names, so it must run inside the folder; the log lands there
        // too, as the redirection applies after the cd. The passphrase reaches the script as an
        // environment variable, quoted because it contains a space.
        const std::string command = "cd '" + folder_.Path().string() + "' && PASSPHRASE='" +
                                    kClientPassphrase + "' sh ./make.sh > make.log 2>&1";
        // The script starts with `set -e`, so the first openssl command that fails outside a
        // pipeline gives a nonzero status here. The message reads the log before the exception
        // unwinds; `folder_` is already built by then, so its destructor still removes the folder.
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("making test certificates failed:\n" +
                                     ReadFileBytes(folder_.File("make.log")));
        }
        // Relies on the script naming both files after one base: "soon" gives soon.pem and
        // soon.key, certificate first.
        const auto pair = [this](const std::string& base) {
            return TTlsFiles{folder_.File(base + ".pem"), folder_.File(base + ".key")};
        };
        certificates_.caFile = folder_.File("ca.pem");
        certificates_.trusted = pair("trusted");
        certificates_.wrongHost = pair("wronghost");
        certificates_.expired = pair("expired");
        certificates_.selfSigned = pair("selfsigned");
        certificates_.endingSoon = pair("soon");
        // The script strips the newline, so this is the bare time. Made at 2026-12-16T01:50:00Z,
        // the certificate ends 5 * 86400 + 43200 = 475200 seconds later, and the text is
        // "2026-12-21T13:50:00Z".
        certificates_.endingSoonAt = ReadFileBytes(folder_.File("soon.end"));
        certificates_.endingLater = pair("later");
        certificates_.endingLaterAt = ReadFileBytes(folder_.File("later.end"));
        certificates_.client = pair("client");
        certificates_.clientCombined = folder_.File("client-combined.pem");
        certificates_.clientEncryptedKey = folder_.File("client-encrypted.key");
        certificates_.clientP12 = folder_.File("client.p12");
        certificates_.clientP12WithoutPassphrase = folder_.File("client-open.p12");
        certificates_.stranger = pair("stranger");
    }
    const TTestCertificates& Certificates() const { return certificates_; }

  private:
    // Owns the files; `certificates_` holds only their paths, so both must live equally long.
    TTempFolder folder_{"quorvane-certs"};
    TTestCertificates certificates_;
};

}  // namespace

const TTestCertificates& TestCertificates() {
    // Initialised once even when several threads call at the same time. If the constructor throws,
    // the static stays unbuilt and the next call runs the script again in a new folder.
    static const TCertificateFolder folder;
    return folder.Certificates();
}

}  // namespace testsupport
