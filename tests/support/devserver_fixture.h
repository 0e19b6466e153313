#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavelin {

// Starts the built tavelin-devserver on a free port of 127.0.0.1 in a fresh temporary data
// folder, waits until it listens, and stops it (and removes the folder) on destruction.
// Tests talk to it over real TLS, trusting caFile().
class DevServer {
public:
    // Test defaults: calls ring for 1.5 s, and a new e-mail code may be requested at once
    // (so one address can sign in repeatedly). extraArgs are appended to the command line and
    // override these, e.g. {"--access-token-ttl", "1"} or {"--code-resend-seconds", "60"}.
    explicit DevServer(std::vector<std::string> extraArgs = {});
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    std::string baseUrl() const;  // https://127.0.0.1:PORT/api/v1
    std::string origin() const;   // https://127.0.0.1:PORT
    std::string host() const { return "127.0.0.1"; }
    int port() const { return _port; }
    std::string caFile() const;
    std::string dataDir() const { return _dataDir; }

    // The six-digit code of the newest mail sent to this address, or "" when there is none.
    std::string latestCode(const std::string& email) const;

    // Stops the process and starts it again on the same data folder (and a new port).
    void restart();
    // Starts it again (stopping it first if it runs) on the same port and data folder: the
    // service that was down comes back at the address its clients know.
    void restartOnSamePort();
    void stop();

    // Everything the service printed so far.
    std::string output() const;

private:
    void start(int port = 0);

    std::vector<std::string> _extraArgs;
    std::string _dataDir;
    int _pid = -1;
    int _port = 0;
    int _stdoutFd = -1;
    std::thread _reader;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::string _output;
    bool _readerDone = false;
};

}  // namespace tavelin
