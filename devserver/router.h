#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavelin::devserver {

class RequestContext;
struct HttpResponse;

using Handler = std::function<HttpResponse(RequestContext&)>;

// Matches "/chats/{chatId}/messages"-style patterns; a {name} takes one whole, non-empty,
// percent-decoded path segment.
class Router {
public:
    void add(std::string method, std::string_view pattern, Handler handler);

    enum class Outcome { Found, WrongMethod, NotFound };
    struct Match {
        Outcome outcome = Outcome::NotFound;
        const Handler* handler = nullptr;
        std::map<std::string, std::string> params;
    };
    Match match(std::string_view method, std::string_view path) const;

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;
        Handler handler;
    };
    std::vector<Route> _routes;
};

std::vector<std::string> splitPath(std::string_view path);

}  // namespace tavelin::devserver
