/*
 * Encrypts a large value into a randomly named file and returns a text reference holding that
 * file's name and key; given the reference and the same entry key, it reads the value back. The
 * store puts the file first, saves the item second and discards the old file last, so a crash in
 * between leaves a stray file rather than an item naming a missing one, and sweep collects such
 * strays later. fileOf and resolve both recognise references through parse. The folder path is the
 * only state an instance keeps.
 */
#include "platform/secret_vault.h"

#include "e2ee/crypto.h"
#include "platform/secret_wipe.h"
#include "platform/secure_store.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstring>

namespace tavelin {

namespace {

// An item's text for a vaulted value: marker, file name, ":", the file key in Base64.
constexpr char kMarker[] = "\x01tavelin.vault.v1:";
// sizeof counts the terminating zero, which is neither written nor compared.
constexpr qsizetype kMarkerSize = sizeof(kMarker) - 1;
constexpr char kMagic[] = "TVV1";
constexpr qsizetype kMagicSize = sizeof(kMagic) - 1;
// A file is the magic, the nonce, the tag, then ciphertext exactly as long as the value.
constexpr qsizetype kHeaderSize = kMagicSize + qsizetype(crypto::kNonceSize) + qsizetype(crypto::kTagSize);
constexpr qsizetype kFileNameSize = 32; // 16 random bytes in hex

// Encryption and decryption must build the same bytes here: a renamed file, or a reference copied
// to another entry, fails the tag check. Changing the format makes existing files unreadable.
QByteArray associatedData(const QString& fileName, const QByteArray& key)
{
    return "tavelin:vault:v1:" + fileName.toLatin1() + ':' + key;
}

// Accepts only the lowercase digits that toHex writes. With no slash or dot possible, a name
// joined to the folder path cannot lead out of it.
bool isFileName(QByteArrayView name)
{
    if (name.size() != kFileNameSize)
        return false;
    for (const char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

struct Reference {
    QString fileName;
    crypto::SecretKey key;
};

// Splits at the first colon after the marker, which is unambiguous because a file name holds only
// hex digits. A key that does not decode gives none instead of an exception.
std::optional<Reference> parse(const QByteArray& text)
{
    if (!text.startsWith(QByteArrayView(kMarker, kMarkerSize)))
        return std::nullopt;
    const QByteArrayView rest = QByteArrayView(text).sliced(kMarkerSize);
    const qsizetype colon = rest.indexOf(':');
    if (colon < 0 || !isFileName(rest.first(colon)))
        return std::nullopt;
    QString keyText = QString::fromLatin1(rest.sliced(colon + 1));
    std::optional<Reference> reference;
    try {
        reference = Reference{QString::fromLatin1(rest.first(colon)),
                              crypto::secretKeyFromBase64(keyText, "vault key")};
    } catch (const std::exception&) {
        reference.reset();
    }
    // Reached after a failed decode too, since the handler above swallows the error.
    wipeSecret(keyText);
    return reference;
}

} // namespace

SecretVault::Stored::~Stored()
{
    wipeSecret(reference);
}

SecretVault::SecretVault(QString directory)
    : m_directory(std::move(directory))
{
}

QString SecretVault::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/vault");
}

// A value of 65536 bytes goes to a file; one of 65535 stays in the item unless it starts with the
// marker.
bool SecretVault::wants(const QByteArray& value)
{
    return value.size() >= kMinimumSize || value.startsWith(QByteArrayView(kMarker, kMarkerSize));
}

SecretVault::Stored SecretVault::put(const QByteArray& key, const QByteArray& value) const
{
    try {
        return write(key, value);
    } catch (const SecureStoreError&) {
        // Keeps the specific message of write's own errors; other standard exceptions become the
        // one type the store's callers handle.
        throw;
    } catch (const std::exception&) {
        throw SecureStoreError("Secret vault: the cipher failed");
    }
}

SecretVault::Stored SecretVault::write(const QByteArray& key, const QByteArray& value) const
{
    if (!QDir().mkpath(m_directory))
        throw SecureStoreError("Secret vault: cannot create its folder");
    QFile::setPermissions(m_directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Each write gets a new name, so the file the current item still refers to stays intact until
    // the store has replaced that item.
    std::array<std::uint8_t, 16> id{};
    crypto::randomBytes(id);
    const QString fileName =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(id.data()), qsizetype(id.size())).toHex());
    const crypto::SecretKey fileKey = crypto::randomKey();
    const crypto::Nonce nonce = crypto::randomNonce();

    QByteArray content(kHeaderSize + value.size(), Qt::Uninitialized);
    std::memcpy(content.data(), kMagic, kMagicSize);
    std::memcpy(content.data() + kMagicSize, nonce.data(), nonce.size());
    crypto::Tag tag{};
    crypto::aesGcmEncrypt(fileKey, nonce, crypto::asBytes(associatedData(fileName, key)), crypto::asBytes(value),
                          crypto::asMutableBytes(content).subspan(std::size_t(kHeaderSize)), tag);
    // The tag precedes the ciphertext in the file but is known only once encryption has finished.
    std::memcpy(content.data() + kMagicSize + nonce.size(), tag.data(), tag.size());

    const QString path = m_directory + QLatin1Char('/') + fileName;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw SecureStoreError("Secret vault: cannot create a file");
    // Set before any content is written. Without a commit, QSaveFile drops its temporary file.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(content) != content.size() || !file.commit())
        throw SecureStoreError("Secret vault: cannot write a file");

    QString keyText = crypto::toBase64(fileKey.bytes());
    Stored stored;
    stored.fileName = fileName;
    // Reserving the full length keeps the appends from reallocating, which would leave unwiped
    // pieces of the key in freed memory.
    stored.reference.reserve(kMarkerSize + fileName.size() + 1 + keyText.size());
    stored.reference.append(kMarker, kMarkerSize).append(fileName.toLatin1()).append(':');
    // Appending one character at a time avoids a temporary byte array holding the key; Base64 is
    // plain ASCII, so the cast loses nothing.
    for (const QChar c : std::as_const(keyText))
        stored.reference.append(char(c.unicode()));
    wipeSecret(keyText);
    return stored;
}

std::optional<QString> SecretVault::fileOf(const QByteArray& itemText)
{
    if (auto reference = parse(itemText))
        return reference->fileName;
    return std::nullopt;
}

std::optional<QByteArray> SecretVault::resolve(const QByteArray& key, const QByteArray& itemText) const
{
    const std::optional<Reference> reference = parse(itemText);
    if (!reference)
        return std::nullopt;
    QFile file(m_directory + QLatin1Char('/') + reference->fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray content = file.readAll();
    // Must come before the copies and the subtraction below, which rely on a complete header. A
    // file of exactly the header's size holds an empty value.
    if (content.size() < kHeaderSize || !content.startsWith(QByteArrayView(kMagic, kMagicSize)))
        return std::nullopt;
    crypto::Nonce nonce{};
    crypto::Tag tag{};
    std::memcpy(nonce.data(), content.constData() + kMagicSize, nonce.size());
    std::memcpy(tag.data(), content.constData() + kMagicSize + nonce.size(), tag.size());
    QByteArray value(content.size() - kHeaderSize, Qt::Uninitialized);
    const bool genuine = crypto::aesGcmDecrypt(reference->key, nonce,
                                               crypto::asBytes(associatedData(reference->fileName, key)),
                                               crypto::asBytes(content).subspan(std::size_t(kHeaderSize)),
                                               crypto::asMutableBytes(value), tag);
    if (!genuine)
        return std::nullopt;
    return value;
}

int SecretVault::sweep(const QSet<QString>& referenced) const
{
    // At 12:30 the limit is 12:20: a file modified at 12:15 may go, one from 12:25 stays.
    const QDateTime settled = QDateTime::currentDateTimeUtc().addSecs(-kSweepGraceSeconds);
    int removed = 0;
    QDirIterator files(m_directory, QDir::Files | QDir::Hidden | QDir::System);
    while (files.hasNext()) {
        files.next();
        const QString name = files.fileName();
        // A vault file, or QSaveFile's temporary one beside it ("<name>.XXXXXX"); nothing else
        // in the folder is ours to judge.
        const QByteArray latin = name.toLatin1();
        const bool vaultFile = isFileName(latin);
        // The length test guards the access at index 32. Temporary files are judged by age alone,
        // as no item ever names one.
        const bool temporary = !vaultFile && latin.size() > kFileNameSize && latin.at(kFileNameSize) == '.'
            && isFileName(latin.first(kFileNameSize));
        if ((!vaultFile && !temporary) || (vaultFile && referenced.contains(name)))
            continue;
        if (files.fileInfo().lastModified().toUTC() > settled)
            continue;
        if (QFile::remove(files.filePath()))
            ++removed;
    }
    return removed;
}

// Does nothing for a malformed name. A file that cannot be removed is left for a later sweep.
void SecretVault::discard(const QString& fileName) const
{
    if (isFileName(fileName.toLatin1()))
        QFile::remove(m_directory + QLatin1Char('/') + fileName);
}

} // namespace tavelin
