#include "app/build_config.h"

#include <gtest/gtest.h>

#include <QtGlobal>

namespace {

struct EnvGuard {
    explicit EnvGuard(const char* name) : name(name), old(qgetenv(name)), had(qEnvironmentVariableIsSet(name)) {}
    ~EnvGuard()
    {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }
    const char* name;
    QByteArray old;
    bool had;
};

} // namespace

TEST(BuildConfig, DefaultsPointAtTheLocalServiceOverHttps)
{
    EnvGuard a("TAVELIN_API_BASE_URL"), b("TAVELIN_UPDATE_URL"), c("TAVELIN_CA_FILE");
    qunsetenv("TAVELIN_API_BASE_URL");
    qunsetenv("TAVELIN_UPDATE_URL");
    qunsetenv("TAVELIN_CA_FILE");
    const auto config = tavelin::BuildConfig::fromEnvironment();
    EXPECT_EQ(config.apiBaseUrl.scheme(), "https");
    EXPECT_EQ(config.apiBaseUrl.path(), "/api/v1");
    EXPECT_EQ(config.updateUrl.path(), "/downloads/latest.json");
    EXPECT_TRUE(config.extraCaFile.isEmpty());
}

TEST(BuildConfig, EnvironmentOverridesTheBuildDefaults)
{
    EnvGuard a("TAVELIN_API_BASE_URL"), c("TAVELIN_CA_FILE");
    qputenv("TAVELIN_API_BASE_URL", "https://localhost:9443/api/v1");
    qputenv("TAVELIN_CA_FILE", "/tmp/ca.pem");
    const auto config = tavelin::BuildConfig::fromEnvironment();
    EXPECT_EQ(config.apiBaseUrl.port(), 9443);
    EXPECT_EQ(config.apiBaseUrl.host(), "localhost");
    EXPECT_EQ(config.extraCaFile, "/tmp/ca.pem");
}
