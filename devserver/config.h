#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace tavelin::devserver {

struct Config {
    std::string dataDir;
    std::string listenHost = "127.0.0.1";
    int listenPort = 8443;
    bool demo = false;

    std::int64_t accessTokenTtlSeconds = 15 * 60;
    std::int64_t refreshTokenTtlSeconds = 60LL * 24 * 3600;
    std::int64_t codeTtlSeconds = 10 * 60;
    std::int64_t codeResendSeconds = 60;
    int codeRequestsPerHour = 10;
    int codeMaxFailedAttempts = 5;
    std::int64_t qrTtlSeconds = 5 * 60;
    std::int64_t ringTimeoutMs = 45'000;

    std::uint64_t maxUploadBytes = 64ULL * 1024 * 1024;
    std::uint64_t maxJsonBodyBytes = 1024 * 1024;

    std::set<std::string> adminEmails;  // lower case
    std::optional<std::string> manifestJson;
    std::string manifestFile;

    // "https://127.0.0.1:PORT", known once the listener is bound; download URLs start with it.
    std::string publicOrigin;
};

}  // namespace tavelin::devserver
