#pragma once

#include "models/chat_message.h"
#include "models/chat_model.h"
#include "platform/memory_secure_store.h"
#include "state/store_scripted_service.h"

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

namespace tavelin::testsupport {

// A point in time `seconds` after a fixed start, so tests can order messages by hand.
Instant at(int seconds);

ChatMessage message(const QString& chatId, const QString& senderId, int index,
                    DeliveryState delivery = DeliveryState::sent);
ChatModel chat(const QString& id, const QString& title);

// A secure store that several AppStates in turn can share (a restart), counting writes.
class SharedSecureStore final : public SecureStore {
public:
    explicit SharedSecureStore(std::shared_ptr<MemorySecureStore> backing) : m_backing(std::move(backing)) {}
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<QHash<QString, QString>> readAll() override;

    static inline int writes = 0;
    static inline bool failWrites = false; // every write raises, leaving the stored value as it was
    // While set, every write waits before it reaches the store (a keyring that is slow to
    // answer); heldWrites counts the writes waiting now.
    static inline bool holdWrites = false;
    static inline int heldWrites = 0;

private:
    std::shared_ptr<MemorySecureStore> m_backing;
};

// The chat endpoints of the service, kept in memory: chat lists, contacts, calls and message
// pages (newest `limit` before `before`, with a cursor while older ones remain). Page answers
// can be held back to let the test act while a load waits.
struct ChatService {
    std::vector<ChatModel> chats;
    std::vector<ChatModel> archivedChats;
    QHash<QString, std::vector<ChatMessage>> messages; // oldest first
    bool holdPages = false;
    bool holdChats = false;
    bool holdSends = false; // new messages: answered with the created message, as sent by `sender`
    QString sender = QStringLiteral("u-a");
    bool failContacts = false;
    bool failPush = false; // push registrations and unregistrations answer 503
    std::vector<ScriptedRequest> held;
    ScriptedService server{[this](const ScriptedRequest& request) { answer(request); }};

    ChatService();
    void answer(const ScriptedRequest& request);
    void release();
    void addMessages(const QString& chatId, const QString& senderId, int count, int firstIndex = 0);

private:
    QByteArray page(const QByteArray& path) const;
    QByteArray created(const ScriptedRequest& request) const;
    QByteArray chatList(bool archived) const;
};

} // namespace tavelin::testsupport
