#include "certificates.h"
#include "config.h"
#include "net_server.h"
#include "routes.h"
#include "service.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

namespace {

using tavelin::devserver::Config;

constexpr const char* kUsage =
    "usage: tavelin-devserver --data DIR [options]\n"
    "  --data DIR                 data folder (database, CA, mail, uploads)\n"
    "  --listen HOST:PORT         address to listen on (default 127.0.0.1:8443; port 0 picks a free one)\n"
    "  --demo                     seed demo users, a group, the bot and some history\n"
    "  --admin EMAIL              an administrator's e-mail address (repeatable)\n"
    "  --manifest JSON            content of /downloads/latest.json\n"
    "  --manifest-file PATH       file served as /downloads/latest.json\n"
    "  --access-token-ttl SEC     access-token lifetime (default 900)\n"
    "  --code-resend-seconds SEC  wait before another e-mail code (default 60)\n"
    "  --qr-ttl SEC               QR login lifetime (default 300)\n"
    "  --ring-timeout-ms MS       unanswered calls become missed after this (default 45000)\n"
    "  --max-upload-bytes N       largest upload (default 67108864)\n";

[[noreturn]] void usageError(const std::string& message)
{
    std::cerr << "tavelin-devserver: " << message << "\n" << kUsage;
    std::exit(2);
}

long long number(std::string_view flag, const std::string& text)
{
    try {
        std::size_t used = 0;
        long long value = std::stoll(text, &used);
        if (used == text.size() && value >= 0)
            return value;
    } catch (const std::exception&) {
    }
    usageError(std::string(flag) + " needs a non-negative number");
}

Config parse(int argc, char** argv)
{
    Config config;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usageError(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--data") {
            config.dataDir = value();
        } else if (arg == "--listen") {
            const std::string listen = value();
            const std::size_t colon = listen.rfind(':');
            if (colon == std::string::npos || colon == 0)
                usageError("--listen needs HOST:PORT");
            config.listenHost = listen.substr(0, colon);
            const long long port = number("--listen", listen.substr(colon + 1));
            if (port > 65535)
                usageError("--listen: the port is out of range");
            config.listenPort = static_cast<int>(port);
        } else if (arg == "--demo") {
            config.demo = true;
        } else if (arg == "--admin") {
            config.adminEmails.insert(tavelin::devserver::toLower(value()));
        } else if (arg == "--manifest") {
            config.manifestJson = value();
        } else if (arg == "--manifest-file") {
            config.manifestFile = value();
        } else if (arg == "--access-token-ttl") {
            config.accessTokenTtlSeconds = number(arg, value());
        } else if (arg == "--code-resend-seconds") {
            config.codeResendSeconds = number(arg, value());
        } else if (arg == "--qr-ttl") {
            config.qrTtlSeconds = number(arg, value());
        } else if (arg == "--ring-timeout-ms") {
            config.ringTimeoutMs = number(arg, value());
        } else if (arg == "--max-upload-bytes") {
            config.maxUploadBytes = static_cast<std::uint64_t>(number(arg, value()));
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else {
            usageError("unknown option " + std::string(arg));
        }
    }
    if (config.dataDir.empty())
        usageError("--data is required");
    return config;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace tavelin::devserver;
    Config config = parse(argc, argv);
    try {
        std::filesystem::create_directories(config.dataDir);
        config.dataDir = std::filesystem::absolute(config.dataDir).lexically_normal().string();
        const TlsFiles tls = ensureCertificates(config.dataDir);
        Service service(config);
        std::cout << "tavelin-devserver: CA certificate " << tls.caCertificate << std::endl;
        runServer(service, tls, config.listenHost, config.listenPort, [&](int port) {
            const std::string host = config.listenHost.find(':') != std::string::npos
                                         ? "[" + config.listenHost + "]"
                                         : config.listenHost;
            service.setPublicOrigin("https://" + host + ":" + std::to_string(port));
            if (config.demo)
                seedDemo(service);
            std::cout << "tavelin-devserver: listening on https://" << host << ":" << port << std::endl;
        });
        std::cout << "tavelin-devserver: stopped" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "tavelin-devserver: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
