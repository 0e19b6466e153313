#include "test_support.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <vector>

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

// Who may fetch a stored file: its uploader, the current members of a chat whose messages carry
// it, and anyone signed in when it is a picture its owner chose for themselves or a group.
class FileAccess : public ::testing::Test {
protected:
    std::string upload(const SignedIn& who, const std::string& name, const std::string& content)
    {
        Reply uploaded = uploadFile(api, who.accessToken, name, "image/png", content);
        EXPECT_EQ(uploaded.status, 201) << uploaded.raw;
        return uploaded.body.value("url", "");
    }

    int fetch(const std::string& url, const SignedIn& who)
    {
        return api.raw("GET", targetOf(url), "", {{"Authorization", "Bearer " + who.accessToken}}).status;
    }

    std::string group(const SignedIn& owner, const std::vector<std::string>& members)
    {
        Reply created = api.request("POST", "/chats/groups", Json{{"title", "Группа"}, {"memberIds", members}},
                                    owner.accessToken);
        EXPECT_EQ(created.status, 201) << created.raw;
        return created.body.value("id", "");
    }

    std::string directChat(const SignedIn& from, const SignedIn& to)
    {
        return api.request("POST", "/chats/direct", Json{{"userId", to.userId}}, from.accessToken).body.value("id", "");
    }

    Reply sendFile(const SignedIn& from, const std::string& chatId, const std::string& clientId, Json attachment)
    {
        return api.request("POST", "/chats/" + chatId + "/messages",
                           Json{{"clientId", clientId}, {"type", "file"}, {"text", ""}, {"attachment", attachment}},
                           from.accessToken);
    }

    static Json attachmentOf(const std::string& url)
    {
        return Json{{"url", url}, {"name", "a.png"}, {"mimeType", "image/png"}, {"size", 6}};
    }

    DevServer server;
    ApiClient api = clientFor(server);
    SignedIn anna = signIn(server, api, "anna@example.com", "anna");
    SignedIn boris = signIn(server, api, "boris@example.com", "boris");
    SignedIn clara = signIn(server, api, "clara@example.com", "clara");
};

TEST_F(FileAccess, PicturesAreOnlyTheSettersOwnUploadsAndThenSeenByEveryone)
{
    const std::string secret = upload(anna, "secret.png", "secret");

    // Someone else's private file, or an address elsewhere, is no picture: nothing opens.
    const struct {
        const char* what;
        std::string url;
    } refused[] = {{"another user's upload", secret},
                   {"an address elsewhere", "https://example.com/a.png"},
                   {"a look-alike address", secret + "?x"}};
    for (const auto& c : refused) {
        Reply avatar = api.request("PATCH", "/users/me", Json{{"avatarUrl", c.url}}, boris.accessToken);
        EXPECT_EQ(avatar.status, 400) << c.what;
        EXPECT_TRUE(avatar.body["message"].is_string()) << c.what;
        Reply created = api.request("POST", "/chats/groups",
                                    Json{{"title", "Группа"}, {"memberIds", {clara.userId}}, {"avatarUrl", c.url}},
                                    boris.accessToken);
        EXPECT_EQ(created.status, 400) << c.what;
    }
    EXPECT_TRUE(api.request("GET", "/users/me", std::nullopt, boris.accessToken).body["avatarUrl"].is_null());
    EXPECT_EQ(fetch(secret, boris), 404);
    EXPECT_EQ(fetch(secret, clara), 404);
    EXPECT_EQ(fetch(secret, anna), 200);

    // One's own upload is taken and then shown to anyone signed in, with no chat in common.
    const std::string face = upload(boris, "face.png", "face");
    EXPECT_EQ(fetch(face, clara), 404) << "private until chosen";
    ASSERT_EQ(api.request("PATCH", "/users/me", Json{{"avatarUrl", face}}, boris.accessToken).status, 200);
    EXPECT_EQ(fetch(face, clara), 200);
    // Saving the profile sends the picture back unchanged.
    EXPECT_EQ(api.request("PATCH", "/users/me", Json{{"bio", "привет"}, {"avatarUrl", face}}, boris.accessToken).status,
              200);

    // A group picture likewise, for a manager's own upload only.
    const std::string cover = upload(boris, "cover.png", "cover");
    Reply created = api.request("POST", "/chats/groups",
                                Json{{"title", "Группа"}, {"memberIds", {clara.userId}}, {"avatarUrl", cover}},
                                boris.accessToken);
    ASSERT_EQ(created.status, 201) << created.raw;
    const std::string chat = created.body["id"];
    EXPECT_EQ(fetch(cover, anna), 200) << "a group picture shows to those outside it";
    EXPECT_EQ(api.request("PATCH", "/chats/" + chat + "/group", Json{{"avatarUrl", secret}}, boris.accessToken).status,
              400);
    Reply kept = api.request("PATCH", "/chats/" + chat + "/group", Json{{"title", "Новая"}, {"avatarUrl", cover}},
                             boris.accessToken);
    EXPECT_EQ(kept.status, 200) << kept.raw;
    EXPECT_EQ(kept.body["avatarUrl"], cover);

    // A picture taken down is private to its uploader again.
    ASSERT_EQ(api.request("PATCH", "/users/me", Json{{"avatarUrl", nullptr}}, boris.accessToken).status, 200);
    EXPECT_EQ(fetch(face, clara), 404);
    EXPECT_EQ(fetch(face, boris), 200);
    ASSERT_EQ(api.request("PATCH", "/chats/" + chat + "/group", Json{{"avatarUrl", nullptr}}, boris.accessToken).status,
              200);
    EXPECT_EQ(fetch(cover, anna), 404);
}

TEST_F(FileAccess, ChatFilesAreForCurrentMembersOnly)
{
    const std::string chat = group(anna, {boris.userId, clara.userId});
    const std::string file = upload(anna, "plan.png", "plan!!");
    ASSERT_EQ(sendFile(anna, chat, "f-1", attachmentOf(file)).status, 201);
    EXPECT_EQ(fetch(file, boris), 200);
    EXPECT_EQ(fetch(file, clara), 200);

    // A member cannot keep a file by making it their picture before they go.
    EXPECT_EQ(api.request("PATCH", "/users/me", Json{{"avatarUrl", file}}, boris.accessToken).status, 400);
    ASSERT_EQ(api.request("DELETE", "/chats/" + chat + "/members/" + boris.userId, std::nullopt, anna.accessToken).status,
              200);
    EXPECT_EQ(fetch(file, boris), 404) << "removed";
    ASSERT_EQ(api.request("POST", "/chats/" + chat + "/leave", std::nullopt, clara.accessToken).status, 200);
    EXPECT_EQ(fetch(file, clara), 404) << "left";
    EXPECT_EQ(fetch(file, anna), 200);
}

TEST_F(FileAccess, AMessageOpensOnlyAFileItsSenderMayRead)
{
    const std::string secret = upload(anna, "secret.png", "secret");
    const std::string secretId = secret.substr(secret.size() - 36);
    const std::string bc = directChat(boris, clara);

    Reply borrowed = sendFile(boris, bc, "b-1", attachmentOf(secret));
    EXPECT_EQ(borrowed.status, 404) << borrowed.raw;
    // An address elsewhere is a plain link; naming the file anywhere else in it opens nothing.
    Json disguised = attachmentOf("https://example.com/files/" + secretId);
    disguised["name"] = "/files/" + secretId;
    EXPECT_EQ(sendFile(boris, bc, "b-2", disguised).status, 201);
    EXPECT_EQ(fetch(secret, clara), 404);
    EXPECT_EQ(fetch(secret, boris), 404);

    // Forwarding passes a file on from a chat where the forwarder may read it.
    const std::string ab = directChat(anna, boris);
    Reply shared = sendFile(anna, ab, "a-1", attachmentOf(secret));
    ASSERT_EQ(shared.status, 201);
    EXPECT_EQ(fetch(secret, boris), 200);
    Reply forwarded = api.request("POST", "/messages/" + shared.body["id"].get<std::string>() + "/forward",
                                  Json{{"targets", {{{"chatId", bc}, {"clientId", "fw-1"}}}}}, boris.accessToken);
    ASSERT_EQ(forwarded.status, 200) << forwarded.raw;
    EXPECT_EQ(fetch(secret, clara), 200);
    // And a file one may read can be sent again.
    EXPECT_EQ(sendFile(boris, bc, "b-3", attachmentOf(secret)).status, 201);
}

TEST_F(FileAccess, AnUploadFromSomeoneNotSignedInIsRefusedBeforeItsBody)
{
    const std::filesystem::path incoming = std::filesystem::path(server.dataDir()) / "uploads" / "incoming";
    const auto partFiles = [&incoming] {
        std::size_t count = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(incoming, ec))
            count += e.is_regular_file();
        return count;
    };
    for (const std::string& authorization : {std::string(), std::string("Bearer forged")}) {
        std::vector<std::pair<std::string, std::string>> headers{
            {"Content-Type", "multipart/form-data; boundary=x"}};
        if (!authorization.empty())
            headers.emplace_back("Authorization", authorization);
        // 8 MB announced, 64 KB sent: the answer must come without the rest.
        // Looks at the service's folder while the request is still open.
        std::future<std::size_t> stored = std::async(std::launch::async, [&partFiles] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            return partFiles();
        });
        const std::optional<Reply> answer = api.startBody("POST", "/api/v1/uploads", headers, 8 * 1024 * 1024,
                                                          std::string(64 * 1024, 'x'), std::chrono::seconds(5));
        EXPECT_EQ(stored.get(), 0u) << "nothing of the body reached the disk (" << authorization << ")";
        ASSERT_TRUE(answer.has_value()) << "no answer before the body was complete (" << authorization << ")";
        EXPECT_EQ(answer->status, 401);
        EXPECT_TRUE(answer->body["message"].is_string());
    }
    // A signed-in caller's upload still goes through.
    EXPECT_EQ(uploadFile(api, anna.accessToken, "a.bin", "application/octet-stream", "abc").status, 201);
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
