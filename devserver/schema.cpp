#include "schema.h"

#include "database.h"

#include <stdexcept>
#include <string>

namespace tavelin::devserver {

namespace {

// Times are INTEGER microseconds since the epoch (UTC). Secrets (tokens, codes, QR secrets)
// are stored only as SHA-256 hashes.
const char* const kVersion1 = R"SQL(
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT UNIQUE,
  username TEXT,
  username_lower TEXT UNIQUE,
  display_name TEXT,
  avatar_url TEXT,
  bio TEXT NOT NULL DEFAULT '',
  is_bot INTEGER NOT NULL DEFAULT 0,
  suspended_at INTEGER,
  suspension_reason TEXT,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER
);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  device_name TEXT NOT NULL,
  platform TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  revoked_at INTEGER,
  identity_key TEXT,
  key_fingerprint TEXT,
  key_algorithm TEXT
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE TABLE access_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id),
  expires_at INTEGER NOT NULL
);
CREATE TABLE refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id),
  used_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE TABLE email_codes (
  email TEXT PRIMARY KEY,
  code_hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  failed_attempts INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE email_code_requests (
  email TEXT NOT NULL,
  requested_at INTEGER NOT NULL
);
CREATE INDEX email_code_requests_email ON email_code_requests(email, requested_at);
CREATE TABLE qr_logins (
  id TEXT PRIMARY KEY,
  secret_hash TEXT NOT NULL,
  device_name TEXT NOT NULL,
  platform TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  approved_by TEXT REFERENCES users(id),
  claimed_at INTEGER
);
CREATE TABLE contacts (
  owner_id TEXT NOT NULL REFERENCES users(id),
  contact_id TEXT NOT NULL REFERENCES users(id),
  created_at INTEGER NOT NULL,
  PRIMARY KEY (owner_id, contact_id)
);
CREATE TABLE blocks (
  blocker_id TEXT NOT NULL REFERENCES users(id),
  blocked_id TEXT NOT NULL REFERENCES users(id),
  created_at INTEGER NOT NULL,
  PRIMARY KEY (blocker_id, blocked_id)
);
CREATE TABLE reports (
  id TEXT PRIMARY KEY,
  reporter_id TEXT NOT NULL REFERENCES users(id),
  user_id TEXT NOT NULL REFERENCES users(id),
  reason TEXT NOT NULL,
  details TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE chats (
  id TEXT PRIMARY KEY,
  type TEXT NOT NULL,
  title TEXT,
  description TEXT NOT NULL DEFAULT '',
  avatar_url TEXT,
  direct_key TEXT UNIQUE,
  created_by TEXT REFERENCES users(id),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE chat_members (
  chat_id TEXT NOT NULL REFERENCES chats(id),
  user_id TEXT NOT NULL REFERENCES users(id),
  role TEXT NOT NULL DEFAULT 'member',
  joined_at INTEGER NOT NULL,
  archived_at INTEGER,
  pinned_at INTEGER,
  hidden INTEGER NOT NULL DEFAULT 0,
  cleared_seq INTEGER NOT NULL DEFAULT 0,
  read_seq INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (chat_id, user_id)
);
CREATE INDEX chat_members_user ON chat_members(user_id);
CREATE TABLE messages (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  chat_id TEXT NOT NULL REFERENCES chats(id),
  sender_id TEXT NOT NULL REFERENCES users(id),
  client_id TEXT NOT NULL,
  type TEXT NOT NULL,
  text TEXT NOT NULL DEFAULT '',
  encryption TEXT,
  attachment TEXT,
  reply_to_id TEXT,
  forwarded_from_id TEXT,
  reply_markup TEXT,
  created_at INTEGER NOT NULL,
  edited_at INTEGER,
  deleted_at INTEGER,
  pinned_at INTEGER,
  UNIQUE (sender_id, client_id)
);
CREATE INDEX messages_chat ON messages(chat_id, seq);
CREATE TABLE message_hidden (
  message_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  PRIMARY KEY (message_id, user_id)
);
CREATE TABLE reactions (
  message_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  emoji TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (message_id, user_id, emoji)
);
CREATE TABLE chat_keys (
  chat_id TEXT NOT NULL REFERENCES chats(id),
  version INTEGER NOT NULL,
  created_by_session TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (chat_id, version)
);
CREATE TABLE key_envelopes (
  chat_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  session_id TEXT NOT NULL,
  envelope TEXT NOT NULL,
  PRIMARY KEY (chat_id, version, session_id)
);
CREATE TABLE calls (
  id TEXT PRIMARY KEY,
  chat_id TEXT NOT NULL REFERENCES chats(id),
  initiated_by TEXT NOT NULL REFERENCES users(id),
  kind TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  answered_at INTEGER,
  ended_at INTEGER,
  ended_reason TEXT
);
CREATE INDEX calls_chat ON calls(chat_id);
CREATE TABLE call_participants (
  call_id TEXT NOT NULL REFERENCES calls(id),
  user_id TEXT NOT NULL REFERENCES users(id),
  position INTEGER NOT NULL,
  state TEXT NOT NULL,
  joined_at INTEGER,
  left_at INTEGER,
  PRIMARY KEY (call_id, user_id)
);
CREATE TABLE uploads (
  id TEXT PRIMARY KEY,
  owner_id TEXT NOT NULL REFERENCES users(id),
  file_name TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  size INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE push_devices (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  session_id TEXT,
  platform TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)SQL";

// Who may read a stored file is decided by the file ids that profiles, group pictures and
// messages name, recorded when they are accepted; addresses themselves are never searched.
// Rows written before then are taken over only where the old rules would still allow them: a
// user's own upload as their picture, a group picture uploaded by a current member, and a
// message file that its sender uploaded or forwarded.
const char* const kVersion2 = R"SQL(
ALTER TABLE users ADD COLUMN avatar_file_id TEXT;
ALTER TABLE chats ADD COLUMN avatar_file_id TEXT;
ALTER TABLE messages ADD COLUMN file_id TEXT;
UPDATE users SET avatar_file_id = (
  SELECT f.id FROM uploads f WHERE f.owner_id = users.id AND users.avatar_url LIKE '%/api/v1/files/' || f.id)
WHERE avatar_url IS NOT NULL;
UPDATE chats SET avatar_file_id = (
  SELECT f.id FROM uploads f JOIN chat_members c ON c.user_id = f.owner_id AND c.chat_id = chats.id
  WHERE chats.avatar_url LIKE '%/api/v1/files/' || f.id)
WHERE avatar_url IS NOT NULL;
UPDATE messages SET file_id = (
  SELECT f.id FROM uploads f
  WHERE f.id = substr(json_extract(messages.attachment, '$.url'), -36)
    AND json_extract(messages.attachment, '$.url') LIKE '%/api/v1/files/' || f.id
    AND (f.owner_id = messages.sender_id OR messages.forwarded_from_id IS NOT NULL))
WHERE attachment IS NOT NULL AND json_valid(attachment);
CREATE INDEX users_avatar_file ON users(avatar_file_id) WHERE avatar_file_id IS NOT NULL;
CREATE INDEX chats_avatar_file ON chats(avatar_file_id) WHERE avatar_file_id IS NOT NULL;
CREATE INDEX messages_file ON messages(file_id) WHERE file_id IS NOT NULL;
)SQL";

struct Step {
    int version;
    const char* sql;
};

const Step kSteps[] = {
    {1, kVersion1},
    {2, kVersion2},
};

}  // namespace

void migrate(Database& db)
{
    int current = db.userVersion();
    const int newest = kSteps[std::size(kSteps) - 1].version;
    if (current > newest)
        throw std::runtime_error("the database was written by a newer service (schema version " +
                                 std::to_string(current) + ")");
    for (const Step& step : kSteps) {
        if (step.version <= current)
            continue;
        Transaction tx(db);
        db.exec(step.sql);
        db.setUserVersion(step.version);
        tx.commit();
    }
}

}  // namespace tavelin::devserver
