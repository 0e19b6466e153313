#include "bot.h"
#include "json_helpers.h"
#include "routes.h"
#include "service.h"
#include "views.h"

#include <filesystem>
#include <fstream>

namespace tavelin::devserver {

namespace {

namespace fs = std::filesystem;

struct DemoUser {
    const char* email;
    const char* username;
    const char* name;
    const char* initials;
    const char* colour;
    const char* bio;
};

const DemoUser kUsers[] = {
    {"alice@demo.tavelin.test", "alisa", "Алиса Смирнова", "АС", "#2AABEE", "Дизайнер. Люблю горы и кофе."},
    {"boris@demo.tavelin.test", "boris", "Борис Петров", "БП", "#F59E0B", "Бэкенд и велосипеды."},
    {"vera@demo.tavelin.test", "vera", "Вера Кузнецова", "ВК", "#10B981", "Тестирую всё, что движется."},
    {"gleb@demo.tavelin.test", "gleb", "Глеб Орлов", "ГО", "#8B5CF6", ""},
};
constexpr const char* kGroupTitle = "Команда Tavelin";

std::string svgPicture(const std::string& initials, const std::string& colour)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">"
           "<circle cx=\"128\" cy=\"128\" r=\"128\" fill=\"" +
           colour +
           "\"/><text x=\"128\" y=\"150\" font-family=\"sans-serif\" font-size=\"84\" font-weight=\"600\" "
           "fill=\"#ffffff\" text-anchor=\"middle\">" +
           initials + "</text></svg>";
}

struct StoredPicture {
    std::string url;
    std::string fileId;
};

// Stores a picture as an upload of its owner, so that it is theirs to show as any picture is.
StoredPicture storePicture(Service& service, const std::string& ownerId, const std::string& name, const std::string& svg)
{
    const std::string id = newId();
    const fs::path dir = fs::path(service.config().dataDir) / "uploads" / "files";
    fs::create_directories(dir);
    std::ofstream(dir / id, std::ios::binary) << svg;
    service.db()
        .query("INSERT INTO uploads(id, owner_id, file_name, mime_type, size, created_at) VALUES (?, ?, ?, "
               "'image/svg+xml', ?, ?)",
               id, ownerId, name, static_cast<std::int64_t>(svg.size()), nowMicros())
        .run();
    return StoredPicture{service.config().publicOrigin + "/api/v1/files/" + id, id};
}

std::string userByUsername(Service& service, const std::string& username)
{
    Statement q = service.db().query("SELECT id FROM users WHERE username_lower = ?", toLower(username));
    return q.step() ? q.text(0) : std::string();
}

std::string groupId(Service& service, const std::string& ownerId)
{
    Statement q = service.db().query("SELECT id FROM chats WHERE type = 'group' AND title = ? AND created_by = ?",
                                     kGroupTitle, ownerId);
    return q.step() ? q.text(0) : std::string();
}

std::string directChat(Service& service, const std::string& a, const std::string& b)
{
    const std::string key = std::min(a, b) + "|" + std::max(a, b);
    {
        Statement q = service.db().query("SELECT id FROM chats WHERE direct_key = ?", key);
        if (q.step())
            return q.text(0);
    }
    const std::string id = newId();
    const Micros now = nowMicros();
    service.db()
        .query("INSERT INTO chats(id, type, direct_key, created_by, created_at, updated_at) VALUES (?, 'direct', ?, ?, ?, ?)",
               id, key, a, now, now)
        .run();
    for (const std::string& member : {a, b})
        service.db()
            .query("INSERT INTO chat_members(chat_id, user_id, role, joined_at) VALUES (?, ?, 'member', ?)", id, member, now)
            .run();
    return id;
}

void say(Service& service, const std::string& chatId, const std::string& senderId, const std::string& text,
         const std::string& clientId)
{
    NewMessageInput m;
    m.chatId = chatId;
    m.senderId = senderId;
    m.clientId = clientId;
    m.text = text;
    bool created = false;
    storeMessage(service, m, created);
}

}  // namespace

void seedDemo(Service& service)
{
    Database& db = service.db();
    std::vector<std::string> ids;
    for (const DemoUser& u : kUsers) {
        std::string id = userByUsername(service, u.username);
        if (id.empty()) {
            id = newId();
            db.query("INSERT INTO users(id, email, username, username_lower, display_name, bio, created_at) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?)",
                     id, u.email, u.username, u.username, u.name, u.bio, nowMicros())
                .run();
        }
        // Pictures carry this run's address, so they are renewed when the port changed.
        Statement avatar = db.query("SELECT avatar_url FROM users WHERE id = ?", id);
        avatar.step();
        const std::string current = avatar.text(0);
        avatar.finish();
        if (current.rfind(service.config().publicOrigin + "/", 0) != 0) {
            const StoredPicture picture =
                storePicture(service, id, std::string(u.username) + ".svg", svgPicture(u.initials, u.colour));
            db.query("UPDATE users SET avatar_url = ?, avatar_file_id = ? WHERE id = ?", picture.url, picture.fileId, id)
                .run();
        }
        ids.push_back(id);
    }
    const std::string& alice = ids[0];
    std::string group = groupId(service, alice);
    if (group.empty()) {
        group = newId();
        const Micros now = nowMicros();
        db.query("INSERT INTO chats(id, type, title, description, created_by, created_at, updated_at) "
                 "VALUES (?, 'group', ?, 'Обсуждаем релизы, дизайн и обед.', ?, ?, ?)",
                 group, kGroupTitle, alice, now, now)
            .run();
        for (std::size_t i = 0; i < ids.size(); ++i)
            db.query("INSERT INTO chat_members(chat_id, user_id, role, joined_at) VALUES (?, ?, ?, ?)", group, ids[i],
                     i == 0 ? "owner" : i == 1 ? "admin" : "member", now)
                .run();
        say(service, group, ids[0], "Всем привет! Это наш общий чат.", "demo-group-1");
        say(service, group, ids[1], "Привет! Сборка 0.1 готова к проверке.", "demo-group-2");
        say(service, group, ids[2], "Беру на себя тесты звонков 📞", "demo-group-3");
        say(service, group, ids[3], "А я — картинки и файлы.", "demo-group-4");
        const std::string ab = directChat(service, ids[0], ids[1]);
        say(service, ab, ids[1], "Алиса, посмотришь новые иконки?", "demo-ab-1");
        say(service, ab, ids[0], "Да, вечером пришлю замечания.", "demo-ab-2");
    }
    Statement groupAvatar = db.query("SELECT avatar_url FROM chats WHERE id = ?", group);
    groupAvatar.step();
    const std::optional<std::string> currentGroupAvatar = groupAvatar.optionalText(0);
    groupAvatar.finish();
    if (!currentGroupAvatar || currentGroupAvatar->rfind(service.config().publicOrigin + "/", 0) != 0) {
        const StoredPicture picture = storePicture(service, alice, "team.svg", svgPicture("T", "#0EA5E9"));
        db.query("UPDATE chats SET avatar_url = ?, avatar_file_id = ? WHERE id = ?", picture.url, picture.fileId, group)
            .run();
    }
    service.console("demo: users alisa, boris, vera, gleb (sign in as alice@demo.tavelin.test and so on), the group «" +
                    std::string(kGroupTitle) + "» and @" + kBotUsername);
}

void welcomeDemoUser(Service& service, const std::string& userId)
{
    const std::string alice = userByUsername(service, "alisa");
    const std::string bot = userByUsername(service, kBotUsername);
    if (alice.empty() || alice == userId)
        return;
    const std::string group = groupId(service, alice);
    if (!group.empty()) {
        service.db()
            .query("INSERT OR IGNORE INTO chat_members(chat_id, user_id, role, joined_at) VALUES (?, ?, 'member', ?)",
                   group, userId, nowMicros())
            .run();
        say(service, group, alice, "К нам присоединился новый участник — добро пожаловать!", "demo-welcome-group-" + userId);
    }
    const std::string direct = directChat(service, alice, userId);
    say(service, direct, alice, "Привет! Это демо-данные Tavelin. Напиши боту @tavelin_bot — он отвечает кнопками.",
        "demo-welcome-" + userId);
    if (!bot.empty()) {
        const std::string botChat = directChat(service, userId, bot);
        NewMessageInput hello;
        hello.chatId = botChat;
        hello.senderId = bot;
        hello.clientId = "demo-bot-hello-" + userId;
        hello.text = "Здравствуйте! Я демо-бот. Напишите мне что-нибудь.";
        bool created = false;
        storeMessage(service, hello, created);
    }
    service.publish(userId, Json{{"type", "chat.changed"}});
}

}  // namespace tavelin::devserver
