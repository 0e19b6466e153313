#include "test_support.h"

#include <filesystem>

namespace tavelin::devserver_test {
namespace {

Reply uploadFile(ApiClient& api, const std::string& token, const std::string& name, const std::string& mime,
                 const std::string& content)
{
    const std::string boundary = "----tavelin-test-boundary";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nignored\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
            "\"\r\nContent-Type: " + mime + "\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
    return api.raw("POST", "/api/v1/uploads", body,
                   {{"Content-Type", "multipart/form-data; boundary=" + boundary}, {"Authorization", "Bearer " + token}});
}

std::string targetOf(const std::string& url)
{
    const std::size_t path = url.find("/api/v1/");
    return path == std::string::npos ? url : url.substr(path);
}

TEST(Files, UploadThenDownloadWithBearerAndRights)
{
    DevServer server;
    ApiClient api = clientFor(server);
    SignedIn anna = signIn(server, api, "anna@example.com", "anna");
    SignedIn boris = signIn(server, api, "boris@example.com", "boris");
    SignedIn clara = signIn(server, api, "clara@example.com", "clara");

    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 131) % 256);  // binary, with bytes that look like CR LF and dashes
    Reply uploaded = uploadFile(api, anna.accessToken, "../../фото.png", "image/png", content);
    ASSERT_EQ(uploaded.status, 201) << uploaded.raw;
    EXPECT_EQ(uploaded.body["name"], "фото.png");
    EXPECT_EQ(uploaded.body["mimeType"], "image/png");
    EXPECT_EQ(uploaded.body["size"], content.size());
    const std::string url = uploaded.body["url"];
    EXPECT_EQ(url.rfind(server.origin() + "/api/v1/", 0), 0u) << url;

    Reply own = api.raw("GET", targetOf(url), "", {{"Authorization", "Bearer " + anna.accessToken}});
    ASSERT_EQ(own.status, 200);
    EXPECT_EQ(own.contentType, "image/png");
    EXPECT_TRUE(own.raw == content);

    EXPECT_EQ(api.raw("GET", targetOf(url), "", {}).status, 401);
    EXPECT_EQ(api.raw("GET", targetOf(url), "", {{"Authorization", "Bearer " + boris.accessToken}}).status, 404);

    // Once attached to a message, the chat's members can fetch it; outsiders still cannot.
    const std::string chat =
        api.request("POST", "/chats/direct", Json{{"userId", boris.userId}}, anna.accessToken).body["id"];
    Json attachment = uploaded.body;
    attachment.erase("id");
    ASSERT_EQ(api.request("POST", "/chats/" + chat + "/messages",
                          Json{{"clientId", "f-1"}, {"type", "image"}, {"text", ""}, {"attachment", attachment}},
                          anna.accessToken)
                  .status,
              201);
    EXPECT_EQ(api.raw("GET", targetOf(url), "", {{"Authorization", "Bearer " + boris.accessToken}}).status, 200);
    EXPECT_EQ(api.raw("GET", targetOf(url), "", {{"Authorization", "Bearer " + clara.accessToken}}).status, 404);

    Reply noFile = api.raw("POST", "/api/v1/uploads", "--x\r\n\r\n--x--\r\n",
                           {{"Content-Type", "multipart/form-data; boundary=x"}, {"Authorization", "Bearer " + anna.accessToken}});
    EXPECT_EQ(noFile.status, 400);
    EXPECT_TRUE(noFile.body["message"].is_string());
    EXPECT_EQ(api.raw("POST", "/api/v1/uploads", "x", {{"Content-Type", "multipart/form-data; boundary=x"}}).status, 401);
}

TEST(Files, OversizedUploadsAreRefusedWith413AndAMessage)
{
    DevServer server({"--max-upload-bytes", "100000"});
    ApiClient api = clientFor(server);
    SignedIn anna = signIn(server, api, "anna@example.com", "anna");
    EXPECT_EQ(uploadFile(api, anna.accessToken, "small.bin", "application/octet-stream", std::string(90000, 'x')).status,
              201);
    Reply big = uploadFile(api, anna.accessToken, "big.bin", "application/octet-stream", std::string(400000, 'x'));
    EXPECT_EQ(big.status, 413);
    EXPECT_TRUE(big.body["message"].is_string()) << big.raw;
    // Nothing of the refused body stays behind in the data folder.
    std::size_t incoming = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(server.dataDir()) / "uploads" / "incoming"))
        incoming += e.is_regular_file();
    EXPECT_EQ(incoming, 0u);
}

TEST(PushDevices, RegisterAndUnregister)
{
    DevServer server;
    ApiClient api = clientFor(server);
    SignedIn anna = signIn(server, api, "anna@example.com", "anna");
    EXPECT_EQ(api.request("POST", "/push/devices", Json{{"token", "push-1"}, {"platform", "linux"}, {"locale", "ru"}},
                          anna.accessToken)
                  .status,
              200);
    EXPECT_EQ(api.request("POST", "/push/devices", Json{{"platform", "linux"}}, anna.accessToken).status, 400);
    EXPECT_EQ(api.request("DELETE", "/push/devices/push-1", std::nullopt, anna.accessToken).status, 200);
    EXPECT_EQ(api.request("POST", "/push/devices", Json{{"token", "push-1"}}, std::string()).status, 401);
}

}  // namespace
}  // namespace tavelin::devserver_test
