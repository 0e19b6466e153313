#pragma once

#include "state/api_failure.h"

namespace tavelin {

// Raised for encrypted material that cannot even be read (bad Base64, wrong field types or
// lengths, undecodable plaintext) and for a failing cryptographic library. It travels the one
// error channel of the client, so screens show its text like any other failure. Its text names
// at most the offending field: never a key, nonce, ciphertext or plaintext.
class E2eeError : public ApiFailure {
public:
    using ApiFailure::ApiFailure;

    static E2eeError malformed(const char* field);
    static E2eeError library();
};

} // namespace tavelin
