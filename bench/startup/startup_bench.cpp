// Cold start of the application to its first frame, against a bare Qt Quick window as the
// floor. Every sample is a fresh process spawned by this harness; the time runs from just
// before the spawn to the swap of the first frame that shows the wanted page, read from the
// monotonic clock both processes share.
//
// Cases:
//   floor    the bare window (startup_floor);
//   sign-in  the application without a saved session, to the first frame of the sign-in page;
//   home     the application with a saved session and an offline snapshot of CHATS chats with
//            MESSAGES messages each (prepared against the development service this harness
//            starts), to the first frame of the home screen showing the cached chat list.
// Then the resident memory of that home at rest: a few more starts that wait REST ms after
// the first frame and read the process's VmRSS (goal: at most 150 MB).
//
// Run it inside a session with an unlocked keyring, as the application keeps its session
// there (see run-startup-bench in this folder):
//   startup_bench [--samples N] [--chats N] [--messages N]
#include "app_child.h"
#include "first_frame_probe.h"

#include "platform/secret_service_store.h"
#include "state/app_state.h"
#include "state/prefixed_secure_store.h"
#include "state/wait.h"
#include "support/devserver_fixture.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

#ifndef STARTUP_FLOOR_BINARY
#error "STARTUP_FLOOR_BINARY must name the built startup_floor"
#endif

namespace {

using namespace tavelin;
using tavelin::testsupport::finish;

struct Settings {
    int samples = 15;
    int chats = 100;
    int messagesPerChat = 100;
    int restMs = 5000;
    int restSamples = 3;
};

// --- Preparation: a registered user with chats, messages and a saved snapshot -------------

Json emailBody(const QString& email)
{
    Json body = Json::object();
    body["email"] = email.toStdString();
    return body;
}

Json profileBody()
{
    Json body = Json::object();
    body["displayName"] = "Стартовый замер";
    body["username"] = "startup_bench";
    body["bio"] = "";
    return body;
}

Json groupBody(int index)
{
    Json body = Json::object();
    body["title"] = QStringLiteral("Группа %1").arg(index + 1).toStdString();
    return body;
}

Json messageBody(int chat, int message)
{
    // Lengths vary as in a real conversation: a word, a line, a paragraph.
    static const QString words = QStringLiteral(
        "Привет! Созвонимся завтра после обеда, я пришлю ссылку на документ и список вопросов. "
        "Если не получится, давай перенесём на пятницу — у меня как раз освободится вечер.");
    const int length = 8 + ((chat * 31 + message * 17) % 160);
    Json body = Json::object();
    body["clientId"] = QStringLiteral("startup-%1-%2").arg(chat).arg(message).toStdString();
    body["text"] = words.left(length).toStdString();
    return body;
}

std::string chatPath(const std::string& chatId)
{
    return "/chats/" + chatId + "/messages";
}

struct Prepared {
    QString userId;
    qsizetype cacheCharacters = 0;
    int cachedChats = 0;
};

Prepared prepare(DevServer& service, const std::shared_ptr<SecureStore>& keyring, const QString& prefix,
                 const QString& settingsFile, const Settings& settings)
{
    AppStateOptions options;
    options.apiBaseUrl = QUrl(QString::fromStdString(service.baseUrl()));
    options.extraCaFile = QString::fromStdString(service.caFile());
    options.secureStore = std::make_unique<testsupport::PrefixedSecureStore>(keyring, prefix);
    options.openPreferences = [settingsFile] { return std::make_unique<QSettings>(settingsFile, QSettings::IniFormat); };
    AppState state(std::move(options));

    const QString email = QStringLiteral("startup-bench@example.com");
    finish(state.request(QStringLiteral("POST"), QStringLiteral("/auth/email/request-code"), emailBody(email)));
    const QString code = QString::fromStdString(service.latestCode(email.toStdString()));
    if (code.isEmpty())
        throw std::runtime_error("the development service sent no sign-in code");
    finish(state.verify(email, code));
    finish(state.request(QStringLiteral("PATCH"), QStringLiteral("/users/me"), profileBody()));

    std::vector<std::string> chatIds;
    for (int chat = 0; chat < settings.chats; ++chat) {
        const std::optional<Json> created =
            finish(state.request(QStringLiteral("POST"), QStringLiteral("/chats/groups"), groupBody(chat)));
        if (!created || !created->is_object() || !created->contains("id") || !(*created)["id"].is_string())
            throw std::runtime_error("the development service answered a group creation without an id");
        chatIds.push_back((*created)["id"].get<std::string>());
        for (int message = 0; message < settings.messagesPerChat; ++message)
            finish(state.request(QStringLiteral("POST"), QString::fromStdString(chatPath(chatIds.back())),
                                 messageBody(chat, message)));
    }

    // The application's own start-up path, then each chat opened once: the store writes the
    // snapshot through its own cache writer after every page it loads.
    finish(state.initialize());
    if (state.sessionState() != AppState::SessionState::SignedIn)
        throw std::runtime_error("the prepared session did not reach the signed-in state");
    for (const std::string& chatId : chatIds)
        finish(state.loadMessages(QString::fromStdString(chatId)));

    Prepared prepared;
    prepared.userId = state.currentUserId();
    const std::optional<QString> cache =
        finish(keyring->read(prefix + QStringLiteral("messenger.cache.") + prepared.userId));
    if (!cache)
        throw std::runtime_error("no offline snapshot was written");
    prepared.cacheCharacters = cache->size();
    const Json parsed = Json::parse(cache->toStdString());
    prepared.cachedChats = static_cast<int>(parsed.at("chats").size());
    return prepared;
}

void removeKeys(SecureStore& keyring, const QString& prefix)
{
    const QHash<QString, QString> all = finish(keyring.readAll());
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (it.key().startsWith(prefix))
            finish(keyring.remove(it.key()));
    }
}

// --- Spawning and timing -----------------------------------------------------------------

struct Sample {
    long long spawnedAt = 0;
    std::map<std::string, long long> marks;
    std::map<std::string, long long> counts;
};

std::optional<Sample> spawnAndTime(const std::vector<std::string>& command, std::string* failure)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    Sample sample;
    pid_t pid = 0;
    sample.spawnedAt = bench::monotonicNanoseconds();
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        *failure = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
        return std::nullopt;
    }

    std::string output;
    const long long deadline = sample.spawnedAt + 60'000'000'000LL;
    bool timedOut = false;
    for (;;) {
        const long long left = (deadline - bench::monotonicNanoseconds()) / 1'000'000;
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        output.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);

    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        char name[64];
        long long value = 0;
        if (std::sscanf(line.c_str(), "mark %63s %lld", name, &value) == 2)
            sample.marks[name] = value;
        else if (std::sscanf(line.c_str(), "count %63s %lld", name, &value) == 2)
            sample.counts[name] = value;
    }
    if (timedOut || !sample.marks.contains("first-frame")) {
        *failure = timedOut ? "the child showed no wanted frame within 60 s"
                            : "the child ended (status " + std::to_string(status) + ") without a wanted frame";
        return std::nullopt;
    }
    return sample;
}

struct Case {
    std::string name;
    std::vector<std::string> command;
    std::vector<Sample> samples;
};

double milliseconds(long long nanoseconds)
{
    return static_cast<double>(nanoseconds) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The marks of a case in the order the children printed them (that of the first sample).
std::vector<std::string> markOrder(const std::vector<Sample>& samples)
{
    std::vector<std::pair<long long, std::string>> marks;
    for (const auto& [name, at] : samples.front().marks)
        marks.emplace_back(at, name);
    std::sort(marks.begin(), marks.end());
    std::vector<std::string> names = {"spawn"};
    for (const auto& mark : marks)
        names.push_back(mark.second);
    return names;
}

// Median duration from one mark (or the spawn) to another, over the samples that have both.
std::optional<double> phaseMedian(const std::vector<Sample>& samples, const std::string& from, const std::string& to)
{
    std::vector<double> values;
    for (const Sample& s : samples) {
        const auto start = from == "spawn" ? std::optional<long long>(s.spawnedAt)
                           : s.marks.contains(from) ? std::optional<long long>(s.marks.at(from))
                                                    : std::nullopt;
        if (start && s.marks.contains(to))
            values.push_back(milliseconds(s.marks.at(to) - *start));
    }
    if (values.empty())
        return std::nullopt;
    return median(std::move(values));
}

void report(const std::vector<Case>& cases)
{
    std::vector<double> floorTimes;
    for (const Sample& s : cases.front().samples)
        floorTimes.push_back(milliseconds(s.marks.at("first-frame") - s.spawnedAt));
    const double floorMedian = median(floorTimes);

    std::printf("\n%-8s %4s %10s %10s %10s %14s\n", "case", "n", "median ms", "min ms", "max ms", "median/floor");
    for (const Case& c : cases) {
        std::vector<double> times;
        for (const Sample& s : c.samples)
            times.push_back(milliseconds(s.marks.at("first-frame") - s.spawnedAt));
        const double m = median(times);
        std::printf("%-8s %4zu %10.1f %10.1f %10.1f %14.2f\n", c.name.c_str(), times.size(), m,
                    *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()),
                    m / floorMedian);
    }

    // Where the time goes: each step from one mark of the child to the next ("main" is the
    // entry of main(), "loaded" the window created, "initialized" the end of initialize()).
    std::printf("\nmedian ms per step:\n");
    for (const Case& c : cases) {
        std::printf("%-8s", c.name.c_str());
        const std::vector<std::string> order = markOrder(c.samples);
        for (size_t i = 1; i < order.size(); ++i) {
            if (const auto value = phaseMedian(c.samples, order[i - 1], order[i]))
                std::printf("  %s %.1f", order[i].c_str(), *value);
        }
        std::printf("\n");
    }
}

int runHarness(int argc, char* argv[], const Settings& settings)
{
    QCoreApplication app(argc, argv);
    // Everything of this run sits under its own prefix, so nothing else in the keyring is
    // read as the application's or touched.
    const QString prefix = QStringLiteral("bench.startup.%1.").arg(QCoreApplication::applicationPid());
    const QString sessionPrefix = prefix + QStringLiteral("session.");
    const QString signedOutPrefix = prefix + QStringLiteral("signed-out.");

    QTemporaryDir home;
    if (!home.isValid())
        throw std::runtime_error("cannot create a temporary folder");

    // The children keep their preferences and files in the harness's own folders, and large
    // secrets (the snapshot) in the vault folder those and the application's names give, so
    // the harness writes the snapshot under the same names and folders.
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("Tavelin"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tavelin"));
    auto keyring = std::shared_ptr<SecureStore>(SecretServiceStore::connect());
    if (!keyring) {
        std::fprintf(stderr, "startup_bench: no Secret Service answers; run it inside dbus-run-session with an "
                             "unlocked gnome-keyring (see run-startup-bench).\n");
        return 2;
    }

    int status = 0;
    try {
        DevServer service;
        std::fprintf(stderr, "preparing %d chats x %d messages on the development service...\n", settings.chats,
                     settings.messagesPerChat);
        const Prepared prepared =
            prepare(service, keyring, sessionPrefix, home.filePath(QStringLiteral("prepare.ini")), settings);
        std::printf("snapshot: %d chats, %lld characters of JSON in the secure store\n", prepared.cachedChats,
                    static_cast<long long>(prepared.cacheCharacters));

        // The children find the service.
        qputenv("TAVELIN_API_BASE_URL", QByteArray::fromStdString(service.baseUrl()));
        qputenv("TAVELIN_CA_FILE", QByteArray::fromStdString(service.caFile()));
        std::printf("platform: %s\n", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "(default)"
                                                                            : qgetenv("QT_QPA_PLATFORM").constData());

        const std::string self = "/proc/self/exe";
        std::vector<Case> cases = {
            {"floor", {STARTUP_FLOOR_BINARY}, {}},
            {"sign-in", {self, "--app", signedOutPrefix.toStdString(), "authPage"}, {}},
            {"home", {self, "--app", sessionPrefix.toStdString(), "chatList"}, {}},
        };
        // One round first that is not counted: it brings the files into the page cache, so every
        // counted sample starts from the same (warm) disk state.
        for (int round = -1; round < settings.samples; ++round) {
            for (Case& c : cases) {
                std::string failure;
                std::optional<Sample> sample = spawnAndTime(c.command, &failure);
                if (!sample)
                    throw std::runtime_error(c.name + ": " + failure);
                // A signed-in start that missed the snapshot would be timing something else.
                if (c.name == "home" && sample->counts["snapshot-chats"] != prepared.cachedChats)
                    throw std::runtime_error("home: the start did not show the snapshot (" +
                                             std::to_string(sample->counts["snapshot-chats"]) + " of " +
                                             std::to_string(prepared.cachedChats) + " chats)");
                if (round >= 0)
                    c.samples.push_back(std::move(*sample));
            }
        }
        report(cases);

        // The home at rest, once its start has settled.
        std::vector<double> residentMb;
        for (int i = 0; i < settings.restSamples; ++i) {
            std::string failure;
            std::optional<Sample> sample = spawnAndTime(
                {self, "--app", sessionPrefix.toStdString(), "chatList", "--rest-ms", std::to_string(settings.restMs)},
                &failure);
            if (!sample || !sample->counts.contains("rss-kb") || sample->counts["rss-kb"] <= 0)
                throw std::runtime_error("rest: " + (sample ? std::string("no resident memory reported") : failure));
            residentMb.push_back(static_cast<double>(sample->counts["rss-kb"]) / 1024.0);
        }
        std::printf("\nresident memory of the home at rest (%d ms after the first frame), %zu starts:\n"
                    "median %.1f MB, min %.1f MB, max %.1f MB (goal: at most 150 MB)\n",
                    settings.restMs, residentMb.size(), median(residentMb),
                    *std::min_element(residentMb.begin(), residentMb.end()),
                    *std::max_element(residentMb.begin(), residentMb.end()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_bench: %s\n", error.what());
        status = 1;
    }
    removeKeys(*keyring, prefix);
    return status;
}

} // namespace

int main(int argc, char* argv[])
{
    if ((argc == 4 || (argc == 6 && std::strcmp(argv[4], "--rest-ms") == 0)) && std::strcmp(argv[1], "--app") == 0) {
        const QString keyPrefix = QString::fromLocal8Bit(argv[2]);
        const QByteArray page(argv[3]);
        const int restMs = argc == 6 ? std::atoi(argv[5]) : 0;
        int childArgc = 1;
        return tavelin::bench::runApplicationChild(childArgc, argv, keyPrefix, page, restMs);
    }
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (value <= 0) {
            std::fprintf(stderr, "startup_bench: %s needs a positive number\n", argv[i]);
            return 2;
        }
        if (flag == "--samples")
            settings.samples = value;
        else if (flag == "--chats")
            settings.chats = value;
        else if (flag == "--messages")
            settings.messagesPerChat = value;
        else if (flag == "--rest-ms")
            settings.restMs = value;
        else {
            std::fprintf(stderr, "usage: startup_bench [--samples N] [--chats N] [--messages N] [--rest-ms N]\n");
            return 2;
        }
    }
    int harnessArgc = 1;
    return runHarness(harnessArgc, argv, settings);
}
