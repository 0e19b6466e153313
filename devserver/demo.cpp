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
    {"darya@demo.tavelin.test", "darya", "Дарья Белова", "ДБ", "#EC4899", "Путешествую и пишу заметки."},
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

// Stores a file as an upload of its owner, so that it is theirs to show or attach as any
// upload is.
StoredPicture storeUpload(Service& service, const std::string& ownerId, const std::string& name,
                          const std::string& mimeType, const std::string& bytes)
{
    const std::string id = newId();
    const fs::path dir = fs::path(service.config().dataDir) / "uploads" / "files";
    fs::create_directories(dir);
    std::ofstream(dir / id, std::ios::binary) << bytes;
    service.db()
        .query("INSERT INTO uploads(id, owner_id, file_name, mime_type, size, created_at) VALUES (?, ?, ?, ?, ?, ?)",
               id, ownerId, name, mimeType, static_cast<std::int64_t>(bytes.size()), nowMicros())
        .run();
    return StoredPicture{service.config().publicOrigin + "/api/v1/files/" + id, id};
}

StoredPicture storePicture(Service& service, const std::string& ownerId, const std::string& name, const std::string& svg)
{
    return storeUpload(service, ownerId, name, "image/svg+xml", svg);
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
    service.console("demo: users alisa, boris, vera, gleb, darya (sign in as alice@demo.tavelin.test and so on), the group «" +
                    std::string(kGroupTitle) + "» and @" + kBotUsername);
}

namespace {

bool messageExists(Service& service, const std::string& senderId, const std::string& clientId)
{
    return service.db().query("SELECT 1 FROM messages WHERE sender_id = ? AND client_id = ?", senderId, clientId).step();
}

// A message carrying a fresh upload of its sender, stored once under its client id.
void sendUpload(Service& service, const std::string& chatId, const std::string& senderId, const std::string& clientId,
                const std::string& type, const std::string& name, const std::string& mimeType, const std::string& bytes,
                Json extra = Json::object())
{
    if (messageExists(service, senderId, clientId))
        return;
    const StoredPicture file = storeUpload(service, senderId, name, mimeType, bytes);
    Json attachment{{"url", file.url},
                    {"name", name},
                    {"mimeType", mimeType},
                    {"size", static_cast<std::int64_t>(bytes.size())}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        attachment[it.key()] = it.value();
    NewMessageInput m;
    m.chatId = chatId;
    m.senderId = senderId;
    m.clientId = clientId;
    m.type = type;
    m.attachment = attachment.dump();
    bool created = false;
    storeMessage(service, m, created);
}

void setMemberTime(Service& service, const char* column, const std::string& chatId, const std::string& userId)
{
    service.db()
        .query(std::string("UPDATE chat_members SET ") + column + " = ? WHERE chat_id = ? AND user_id = ? AND " + column +
                   " IS NULL",
               nowMicros(), chatId, userId)
        .run();
}

const char* const kPlanPdf = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                             "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

}  // namespace

// A new account of the demo service starts with something of every kind in its chat list:
// unread talk, a pinned chat whose last message is a picture, one's own message already
// read, a file, an archived chat, the group, the bot and the demo users as contacts. Every
// message has a fixed client id, so welcoming the same user twice adds nothing.
void welcomeDemoUser(Service& service, const std::string& userId)
{
    const std::string alice = userByUsername(service, "alisa");
    const std::string boris = userByUsername(service, "boris");
    const std::string vera = userByUsername(service, "vera");
    const std::string gleb = userByUsername(service, "gleb");
    const std::string darya = userByUsername(service, "darya");
    const std::string bot = userByUsername(service, kBotUsername);
    if (alice.empty() || alice == userId)
        return;
    for (const std::string& demo : {alice, boris, vera, gleb, darya}) {
        if (demo.empty() || demo == userId)
            return;
    }
    const std::string group = groupId(service, alice);
    if (!group.empty()) {
        service.db()
            .query("INSERT OR IGNORE INTO chat_members(chat_id, user_id, role, joined_at) VALUES (?, ?, 'member', ?)",
                   group, userId, nowMicros())
            .run();
        say(service, group, alice, "К нам присоединился новый участник — добро пожаловать!", "demo-welcome-group-" + userId);
    }

    // The archived chat comes first, so that it is the oldest.
    const std::string withDarya = directChat(service, darya, userId);
    say(service, withDarya, darya, "Увидимся на выходных?", "demo-darya-1-" + userId);
    say(service, withDarya, userId, "Да, давай в субботу!", "demo-darya-2-" + userId);
    setMemberTime(service, "archived_at", withDarya, userId);

    // A file as the last message.
    const std::string withGleb = directChat(service, gleb, userId);
    say(service, withGleb, gleb, "Держи план релиза.", "demo-gleb-1-" + userId);
    sendUpload(service, withGleb, gleb, "demo-gleb-2-" + userId, "file", "План релиза.pdf", "application/pdf", kPlanPdf);

    // One's own last message, already read by the other side.
    const std::string withVera = directChat(service, vera, userId);
    say(service, withVera, vera, "Ты уже попробовал(а) звонки?", "demo-vera-1-" + userId);
    say(service, withVera, userId, "Да, всё работает!", "demo-vera-2-" + userId);
    service.db()
        .query("UPDATE chat_members SET read_seq = (SELECT MAX(seq) FROM messages WHERE chat_id = ?) "
               "WHERE chat_id = ? AND user_id = ?",
               withVera, withVera, vera)
        .run();

    // A pinned chat whose last message is a picture.
    const std::string withBoris = directChat(service, boris, userId);
    say(service, withBoris, userId, "Борис, пришлёшь макет?", "demo-boris-1-" + userId);
    sendUpload(service, withBoris, boris, "demo-boris-2-" + userId, "image", "Макет.svg", "image/svg+xml",
               svgPicture("UI", "#F59E0B"), Json{{"width", 256}, {"height", 256}});
    setMemberTime(service, "pinned_at", withBoris, userId);

    // The bot greets first and waits for an answer.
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

    // The newest chat: a short talk whose last two lines wait unread.
    const std::string withAlice = directChat(service, alice, userId);
    say(service, withAlice, alice, "Привет! Это демо-данные Tavelin. Напиши боту @tavelin_bot — он отвечает кнопками.",
        "demo-welcome-" + userId);
    say(service, withAlice, userId, "Привет! Спасибо, сейчас попробую.", "demo-alice-2-" + userId);
    say(service, withAlice, alice, "Если что-то не работает — пиши сюда.", "demo-alice-3-" + userId);
    say(service, withAlice, alice, "И загляни в общий чат 🙂", "demo-alice-4-" + userId);

    for (const std::string& contact : {alice, boris, vera, gleb, darya})
        service.db()
            .query("INSERT OR IGNORE INTO contacts(owner_id, contact_id, created_at) VALUES (?, ?, ?)", userId, contact,
                   nowMicros())
            .run();
    service.publish(userId, Json{{"type", "chat.changed"}});
}

}  // namespace tavelin::devserver
