// Write and read of one 5 MB value through the Secret Service backend: decides whether the
// offline cache can live in the desktop keyring. Run inside a session with an unlocked
// keyring (dbus-run-session + gnome-keyring-daemon --unlock).
#include "platform/secret_service_store.h"
#include "state/wait.h"

#include <benchmark/benchmark.h>

namespace {

using tavelin::testsupport::finish;

QString fiveMegabytes()
{
    QString value;
    value.reserve(5 * 1024 * 1024);
    const QString pattern = QStringLiteral("{\"id\":\"m-0001\",\"text\":\"hello\"},");
    while (value.size() < 5 * 1024 * 1024)
        value += pattern;
    return value;
}

void SecretServiceWrite5MB(benchmark::State& state)
{
    auto store = tavelin::SecretServiceStore::connect();
    if (!store) {
        state.SkipWithError("no Secret Service on this session bus");
        return;
    }
    const QString value = fiveMegabytes();
    for (auto _ : state)
        finish(store->write(QStringLiteral("bench.cache"), value));
    finish(store->remove(QStringLiteral("bench.cache")));
}
BENCHMARK(SecretServiceWrite5MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void SecretServiceRead5MB(benchmark::State& state)
{
    auto store = tavelin::SecretServiceStore::connect();
    if (!store) {
        state.SkipWithError("no Secret Service on this session bus");
        return;
    }
    finish(store->write(QStringLiteral("bench.cache"), fiveMegabytes()));
    for (auto _ : state) {
        auto value = finish(store->read(QStringLiteral("bench.cache")));
        benchmark::DoNotOptimize(value);
    }
    finish(store->remove(QStringLiteral("bench.cache")));
}
BENCHMARK(SecretServiceRead5MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace
