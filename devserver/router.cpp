#include "router.h"

#include "http_types.h"
#include "util.h"

namespace tavelin::devserver {

std::vector<std::string> splitPath(std::string_view path)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    if (!path.empty() && path[0] == '/')
        i = 1;
    while (i <= path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string_view::npos) {
            out.emplace_back(path.substr(i));
            break;
        }
        out.emplace_back(path.substr(i, slash - i));
        i = slash + 1;
    }
    return out;
}

void Router::add(std::string method, std::string_view pattern, Handler handler)
{
    _routes.push_back(Route{std::move(method), splitPath(pattern), std::move(handler)});
}

Router::Match Router::match(std::string_view method, std::string_view path) const
{
    const std::vector<std::string> segments = splitPath(path);
    Match result;
    int bestLiterals = -1;
    for (const Route& route : _routes) {
        if (route.segments.size() != segments.size())
            continue;
        std::map<std::string, std::string> params;
        bool ok = true;
        int literals = 0;
        for (std::size_t i = 0; i < segments.size() && ok; ++i) {
            const std::string& want = route.segments[i];
            if (want.size() > 2 && want.front() == '{' && want.back() == '}') {
                if (segments[i].empty())
                    ok = false;
                else
                    params[want.substr(1, want.size() - 2)] = percentDecode(segments[i]);
            } else {
                ok = want == segments[i];
                ++literals;
            }
        }
        if (!ok)
            continue;
        if (route.method != method) {
            if (result.outcome == Outcome::NotFound)
                result.outcome = Outcome::WrongMethod;
            continue;
        }
        // "/chats/direct" must win over "/chats/{chatId}", whatever the order of registration.
        if (literals > bestLiterals) {
            bestLiterals = literals;
            result.outcome = Outcome::Found;
            result.handler = &route.handler;
            result.params = std::move(params);
        }
    }
    return result;
}

}  // namespace tavelin::devserver
