#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>

namespace tavelin {

// Large secrets of the Secret Service store, kept beside the keyring instead of in it.
//
// A keyring such as gnome-keyring holds all its items in one encrypted file, which it
// re-encrypts and rewrites on every change: with the megabyte-sized offline snapshot inside,
// every token rotation, draft and snapshot save rewrote that megabyte, and every read of the
// snapshot carried it over the bus through the session cipher.
//
// A value from `kMinimumSize` bytes up is therefore encrypted (AES-256-GCM, a fresh random key
// and nonce for each write) into a file of its own in the vault folder, and the keyring item
// holds only a reference: a marker, the file's name and that file's key. The file is useless
// without the keyring, and the keyring keeps what it is for: the secrets that unlock things.
// The associated data binds each file to its entry's key, so files cannot be swapped.
class SecretVault {
public:
    static constexpr qsizetype kMinimumSize = 64 * 1024;

    // `directory` is created (owner-only) at the first file.
    explicit SecretVault(QString directory);

    // The folder the app uses: "vault" in the application's local data folder.
    static QString defaultDirectory();

    // Whether `value` (UTF-8) goes to a file. Small values that happen to start with the
    // reference marker go too, so that an item's text is a reference exactly when it starts
    // with the marker.
    static bool wants(const QByteArray& value);

    // The reference carries the file's key: it is wiped when the value goes.
    struct Stored {
        Stored() = default;
        Stored(const Stored&) = delete;
        Stored& operator=(const Stored&) = delete;
        Stored(Stored&&) = default;
        Stored& operator=(Stored&&) = default;
        ~Stored();

        QByteArray reference; // for the keyring item
        QString fileName;
    };
    // Writes `value` for the entry `key` to a new file (atomically: whole or not at all).
    // Raises SecureStoreError when the file cannot be written.
    Stored put(const QByteArray& key, const QByteArray& value) const;

    // The file an item's text refers to; none when the text is not a reference.
    static std::optional<QString> fileOf(const QByteArray& itemText);
    // The value behind a reference; none when the text is not a reference, or its file is
    // missing, damaged or belongs to another entry.
    std::optional<QByteArray> resolve(const QByteArray& key, const QByteArray& itemText) const;

    // Deletes a file that no item refers to any more. Missing files are fine.
    void discard(const QString& fileName) const;

    // Deletes the files of the folder that are not in `referenced` (the files the store's
    // items name), such as those a crash left between writing a file and storing its item,
    // and the temporary files of writes a crash cut short. Files younger than
    // `kSweepGraceSeconds` stay: another instance of the app may be between those two steps right now.
    // Returns how many files went.
    int sweep(const QSet<QString>& referenced) const;
    static constexpr int kSweepGraceSeconds = 10 * 60;

    QString directory() const { return m_directory; }

private:
    Stored write(const QByteArray& key, const QByteArray& value) const;

    QString m_directory;
};

} // namespace tavelin
