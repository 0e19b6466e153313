#include "devserver_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef TAVELIN_DEVSERVER_BINARY
#error "TAVELIN_DEVSERVER_BINARY must name the built tavelin-devserver"
#endif

namespace tavelin {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kListening = "tavelin-devserver: listening on https://";
}

DevServer::DevServer(std::vector<std::string> extraArgs) : _extraArgs(std::move(extraArgs))
{
    std::string pattern = (fs::temp_directory_path() / "tavelin-devserver-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary data folder");
    _dataDir = pattern;
    start();
}

DevServer::~DevServer()
{
    stop();
    std::error_code ignored;
    fs::remove_all(_dataDir, ignored);
}

void DevServer::start(int port)
{
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {TAVELIN_DEVSERVER_BINARY, "--data", _dataDir, "--listen",
                                      "127.0.0.1:" + std::to_string(port),
                                      "--ring-timeout-ms", "1500",
                                      "--code-resend-seconds", "0"};
    args.insert(args.end(), _extraArgs.begin(), _extraArgs.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    _pid = pid;
    _stdoutFd = fds[0];
    {
        std::lock_guard lock(_mutex);
        _readerDone = false;
    }
    // Keep draining the pipe for the whole run, so the service never blocks on a full pipe.
    _reader = std::thread([this, fd = _stdoutFd] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            std::lock_guard lock(_mutex);
            _output.append(buf, static_cast<std::size_t>(n));
            _changed.notify_all();
        }
        std::lock_guard lock(_mutex);
        _readerDone = true;
        _changed.notify_all();
    });

    std::unique_lock lock(_mutex);
    const std::size_t searchFrom = _output.size();
    port = 0;
    const bool ok = _changed.wait_for(lock, std::chrono::seconds(60), [&] {
        // Only lines printed by this start count (restart() appends to the same output).
        std::size_t at = _output.find(kListening, searchFrom);
        while (at != std::string::npos) {
            std::size_t colon = _output.find(':', at + kListening.size());
            std::size_t end = _output.find('\n', at);
            if (colon != std::string::npos && end != std::string::npos && colon < end) {
                port = std::atoi(_output.c_str() + colon + 1);
                return true;
            }
            break;
        }
        return _readerDone;
    });
    if (!ok || port <= 0) {
        const std::string printed = _output;
        lock.unlock();
        stop();
        throw std::runtime_error("tavelin-devserver did not start:\n" + printed);
    }
    _port = port;
}

void DevServer::stop()
{
    if (_pid > 0) {
        ::kill(_pid, SIGTERM);
        int status = 0;
        ::waitpid(_pid, &status, 0);
        _pid = -1;
    }
    if (_reader.joinable())
        _reader.join();
    if (_stdoutFd >= 0) {
        ::close(_stdoutFd);
        _stdoutFd = -1;
    }
}

void DevServer::restart()
{
    stop();
    start();
}

void DevServer::restartOnSamePort()
{
    const int port = _port;
    stop();
    start(port);
}

std::string DevServer::baseUrl() const
{
    return origin() + "/api/v1";
}

std::string DevServer::origin() const
{
    return "https://127.0.0.1:" + std::to_string(_port);
}

std::string DevServer::caFile() const
{
    return (fs::path(_dataDir) / "ca.pem").string();
}

std::string DevServer::output() const
{
    std::lock_guard lock(_mutex);
    return _output;
}

std::string DevServer::latestCode(const std::string& email) const
{
    const fs::path dir = fs::path(_dataDir) / "mail";
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return {};
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    // File names start with a zero-padded time, so the newest sorts last.
    std::sort(files.begin(), files.end());
    std::string wanted = email;
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::tolower(c); });
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        std::ifstream in(*it);
        std::string line;
        bool forWanted = false;
        bool inBody = false;
        while (std::getline(in, line)) {
            if (!inBody) {
                if (line.rfind("To: ", 0) == 0)
                    forWanted = line.substr(4) == wanted;
                if (line.empty())
                    inBody = true;
                continue;
            }
            if (!forWanted)
                break;
            for (std::size_t i = 0; i + 6 <= line.size(); ++i) {
                if (std::all_of(line.begin() + static_cast<long>(i), line.begin() + static_cast<long>(i) + 6,
                                [](char c) { return c >= '0' && c <= '9'; }) &&
                    (i + 6 == line.size() || !(line[i + 6] >= '0' && line[i + 6] <= '9')) &&
                    (i == 0 || !(line[i - 1] >= '0' && line[i - 1] <= '9')))
                    return line.substr(i, 6);
            }
        }
    }
    return {};
}

}  // namespace tavelin
