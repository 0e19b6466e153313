#pragma once

#include <string>

namespace tavelin::devserver {

struct TlsFiles {
    std::string caCertificate;      // DIR/ca.pem: what clients trust
    std::string serverCertificate;  // DIR/tls/server.pem: leaf followed by nothing else
    std::string serverKey;          // DIR/tls/server-key.pem, mode 0600
};

// Creates a private CA and a server certificate for 127.0.0.1 and localhost on first use.
// The CA's private key only lives in memory while it signs the server certificate, so a
// copied data folder can never mint further certificates.
TlsFiles ensureCertificates(const std::string& dataDir);

}  // namespace tavelin::devserver
