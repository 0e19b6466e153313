#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavelin::devserver {

// A request as the handlers see it: the network layer has already read the whole body
// (or streamed it to a file for uploads) and split the target into path and query.
struct HttpRequest {
    std::string method;
    std::string path;   // percent-decoded per segment by the router, raw here
    std::string rawQuery;
    std::map<std::string, std::string> query;
    std::string authorization;
    std::string contentType;
    std::string host;
    std::string body;
    std::string bodyFile;  // uploads: the raw multipart body on disk
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json; charset=utf-8";
    std::string body;
    std::string filePath;  // when set, the body is this file's contents
    std::vector<std::pair<std::string, std::string>> headers;
};

// Thrown by handlers; the service turns it into a JSON error body {"message": ...}.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, const std::string& message) : std::runtime_error(message), _status(status) {}
    int status() const { return _status; }

private:
    int _status;
};

}  // namespace tavelin::devserver
