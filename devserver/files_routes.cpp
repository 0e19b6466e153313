#include "file_access.h"
#include "json_helpers.h"
#include "routes.h"
#include "service.h"
#include "views.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace tavelin::devserver {

namespace {

namespace fs = std::filesystem;

const std::string kBadUpload = "Не удалось разобрать файл: ожидалась форма multipart с полем «file».";

// A read-only view of a whole file; the multipart body is never copied into memory.
class MappedFile {
public:
    explicit MappedFile(const std::string& path)
    {
        _fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (_fd < 0)
            throw std::runtime_error("cannot open the upload");
        struct stat st {};
        ::fstat(_fd, &st);
        _size = static_cast<std::size_t>(st.st_size);
        if (_size > 0) {
            _data = ::mmap(nullptr, _size, PROT_READ, MAP_PRIVATE, _fd, 0);
            if (_data == MAP_FAILED)
                throw std::runtime_error("cannot map the upload");
        }
    }
    ~MappedFile()
    {
        if (_data && _data != MAP_FAILED)
            ::munmap(_data, _size);
        if (_fd >= 0)
            ::close(_fd);
    }
    std::string_view view() const
    {
        return _data ? std::string_view(static_cast<const char*>(_data), _size) : std::string_view();
    }

private:
    int _fd = -1;
    void* _data = nullptr;
    std::size_t _size = 0;
};

std::string headerParam(std::string_view header, std::string_view name)
{
    // name="value" or name=value, case-insensitive name
    const std::string lower = toLower(header);
    std::size_t at = 0;
    while ((at = lower.find(toLower(name) + "=", at)) != std::string::npos) {
        if (at > 0 && lower[at - 1] != ' ' && lower[at - 1] != ';') {
            at += name.size();
            continue;
        }
        std::size_t start = at + name.size() + 1;
        if (start < header.size() && header[start] == '"') {
            std::size_t end = header.find('"', start + 1);
            if (end == std::string_view::npos)
                return {};
            return std::string(header.substr(start + 1, end - start - 1));
        }
        std::size_t end = header.find(';', start);
        return trim(header.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    }
    return {};
}

bool validMime(const std::string& mime)
{
    if (mime.empty() || mime.size() > 127 || std::count(mime.begin(), mime.end(), '/') != 1)
        return false;
    return std::all_of(mime.begin(), mime.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '+' || c == '.';
    });
}

std::string safeName(std::string name)
{
    // Keep only the last path component; the stored file is named by its id anyway.
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
               name.end());
    if (name.size() > 255)
        name.resize(255);
    return name.empty() || name == "." || name == ".." ? std::string("file") : name;
}

fs::path filesDir(const Service& service)
{
    return fs::path(service.config().dataDir) / "uploads" / "files";
}

HttpResponse upload(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const HttpRequest& req = ctx.request;
    if (toLower(req.contentType).rfind("multipart/form-data", 0) != 0 || req.bodyFile.empty())
        badRequest(kBadUpload);
    const std::string boundary = headerParam(req.contentType, "boundary");
    if (boundary.empty() || boundary.size() > 200)
        badRequest(kBadUpload);
    MappedFile mapped(req.bodyFile);
    const std::string_view body = mapped.view();
    const std::string delimiter = "--" + boundary;
    const std::string nextDelimiter = "\r\n--" + boundary;
    std::boyer_moore_horspool_searcher searcher(nextDelimiter.begin(), nextDelimiter.end());

    std::size_t pos = body.find(delimiter);
    while (pos != std::string_view::npos) {
        std::size_t headersStart = pos + delimiter.size();
        if (body.substr(headersStart, 2) == "--")
            break;  // closing delimiter
        if (body.substr(headersStart, 2) != "\r\n")
            badRequest(kBadUpload);
        headersStart += 2;
        const std::size_t headersEnd = body.find("\r\n\r\n", headersStart);
        if (headersEnd == std::string_view::npos || headersEnd - headersStart > 16 * 1024)
            badRequest(kBadUpload);
        const std::string_view headers = body.substr(headersStart, headersEnd - headersStart);
        const std::size_t contentStart = headersEnd + 4;
        auto found = std::search(body.begin() + static_cast<long>(contentStart), body.end(), searcher);
        if (found == body.end())
            badRequest(kBadUpload);
        const std::size_t contentEnd = static_cast<std::size_t>(found - body.begin());

        std::string disposition, partType;
        std::size_t lineStart = 0;
        while (lineStart <= headers.size()) {
            std::size_t lineEnd = headers.find("\r\n", lineStart);
            const std::string_view line =
                headers.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - lineStart);
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                const std::string name = toLower(trim(line.substr(0, colon)));
                if (name == "content-disposition")
                    disposition = trim(line.substr(colon + 1));
                else if (name == "content-type")
                    partType = toLower(trim(line.substr(colon + 1)));
            }
            if (lineEnd == std::string_view::npos)
                break;
            lineStart = lineEnd + 2;
        }
        if (headerParam(disposition, "name") == "file") {
            const std::string id = newId();
            const std::string name = safeName(headerParam(disposition, "filename"));
            const std::string mime = validMime(partType) ? partType : "application/octet-stream";
            const std::size_t size = contentEnd - contentStart;
            const fs::path dir = filesDir(ctx.service);
            fs::create_directories(dir);
            const fs::path target = dir / id;
            {
                const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd < 0)
                    throw std::runtime_error("cannot create the stored file");
                std::size_t written = 0;
                while (written < size) {
                    const ssize_t n = ::write(fd, body.data() + contentStart + written, size - written);
                    if (n <= 0) {
                        ::close(fd);
                        throw std::runtime_error("cannot write the stored file");
                    }
                    written += static_cast<std::size_t>(n);
                }
                ::close(fd);
            }
            ctx.service.db()
                .query("INSERT INTO uploads(id, owner_id, file_name, mime_type, size, created_at) VALUES (?, ?, ?, ?, ?, ?)",
                       id, auth.userId, name, mime, static_cast<std::int64_t>(size), nowMicros())
                .run();
            return jsonResponse(Json{{"url", ctx.service.config().publicOrigin + "/api/v1/files/" + id},
                                     {"name", name},
                                     {"mimeType", mime},
                                     {"size", size},
                                     {"id", id}},
                                201);
        }
        pos = contentEnd + 2;
    }
    badRequest(kBadUpload);
}

HttpResponse download(RequestContext& ctx)
{
    const AuthInfo& auth = ctx.auth();
    const std::string& id = ctx.param("fileId");
    if (!isFileId(id))
        notFound("Файл не найден.");
    Statement q = ctx.service.db().query("SELECT file_name, mime_type FROM uploads WHERE id = ?", id);
    if (!q.step())
        notFound("Файл не найден.");
    const std::string name = q.text(0);
    const std::string mime = q.text(1);
    q.finish();
    if (!mayReadFile(ctx.service, auth.userId, id))
        notFound("Файл не найден.");
    HttpResponse r;
    r.contentType = mime;
    r.filePath = (filesDir(ctx.service) / id).string();
    std::string ascii;
    for (char c : name)
        ascii.push_back(static_cast<unsigned char>(c) < 0x80 && c != '"' && c != '\\' ? c : '_');
    r.headers.emplace_back("Content-Disposition", "inline; filename=\"" + ascii + "\"");
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return r;
}

HttpResponse registerPush(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const Json& body = ctx.body();
    const std::string token = requireString(body, "token", "Не указан токен уведомлений.");
    const std::string platform = optionalString(body, "platform", "Некорректная платформа.").value_or("unknown");
    if (token.empty() || token.size() > 4096 || platform.size() > 40)
        badRequest("Некорректный токен уведомлений.");
    ctx.service.db()
        .query("INSERT OR REPLACE INTO push_devices(token_hash, user_id, session_id, platform, created_at) "
               "VALUES (?, ?, ?, ?, ?)",
               sha256Hex(token), auth.userId, auth.sessionId, platform, nowMicros())
        .run();
    return okResponse();
}

HttpResponse unregisterPush(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    ctx.service.db()
        .query("DELETE FROM push_devices WHERE token_hash = ? AND user_id = ?", sha256Hex(ctx.param("token")), auth.userId)
        .run();
    return okResponse();
}

}  // namespace

bool isFileId(std::string_view id)
{
    return id.size() == 36 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
           });
}

std::optional<std::string> storedFileId(const Service& service, std::string_view url)
{
    const std::string prefix = service.config().publicOrigin + "/api/v1/files/";
    if (url.size() != prefix.size() + 36 || url.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const std::string_view id = url.substr(prefix.size());
    return isFileId(id) ? std::optional<std::string>(id) : std::nullopt;
}

bool mayReadFile(Service& service, const std::string& userId, const std::string& fileId)
{
    Database& db = service.db();
    Statement owner = db.query("SELECT 1 FROM uploads WHERE id = ? AND owner_id = ?", fileId, userId);
    if (owner.step())
        return true;
    owner.finish();
    // A chat's files belong to its members of the moment: whoever leaves or is removed loses them.
    Statement member = db.query("SELECT 1 FROM messages m JOIN chat_members c ON c.chat_id = m.chat_id AND c.user_id = ? "
                                "WHERE m.file_id = ? AND m.deleted_at IS NULL LIMIT 1",
                                userId, fileId);
    if (member.step())
        return true;
    member.finish();
    // Pictures are shown wherever their user or group appears, to anyone signed in. Only a
    // file its owner chose (see pictureFileId) is ever recorded here.
    if (db.query("SELECT 1 FROM users WHERE avatar_file_id = ? LIMIT 1", fileId).step())
        return true;
    return db.query("SELECT 1 FROM chats WHERE avatar_file_id = ? LIMIT 1", fileId).step();
}

std::string pictureFileId(Service& service, const std::string& userId, const std::string& url,
                          const std::string& refusal)
{
    const std::optional<std::string> id = storedFileId(service, url);
    if (!id || !service.db().query("SELECT 1 FROM uploads WHERE id = ? AND owner_id = ?", *id, userId).step())
        badRequest(refusal);
    return *id;
}

void registerFileRoutes(Router& router)
{
    router.add("POST", "/uploads", upload);
    router.add("GET", "/files/{fileId}", download);
    router.add("POST", "/push/devices", registerPush);
    router.add("DELETE", "/push/devices/{token}", unregisterPush);
}

}  // namespace tavelin::devserver
