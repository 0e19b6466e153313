#include "json_helpers.h"
#include "routes.h"
#include "service.h"
#include "views.h"

namespace tavelin::devserver {

namespace {

const std::string kCallNotFound = "Звонок не найден.";
const std::string kCallFinished = "Звонок уже завершён.";

Json optionalTime(const std::optional<std::int64_t>& t)
{
    return t ? Json(isoTime(*t)) : Json(nullptr);
}

Json callJson(Service& service, const std::string& callId)
{
    Statement q = service.db().query(
        "SELECT k.id, k.chat_id, k.initiated_by, k.kind, k.status, c.type, c.title, k.created_at, k.answered_at, "
        "k.ended_at, k.ended_reason FROM calls k JOIN chats c ON c.id = k.chat_id WHERE k.id = ?",
        callId);
    if (!q.step())
        notFound(kCallNotFound);
    Json call;
    call["id"] = q.text(0);
    call["chatId"] = q.text(1);
    call["initiatedBy"] = q.text(2);
    call["kind"] = q.text(3);
    call["status"] = q.text(4);
    call["chatType"] = q.text(5);
    call["chatTitle"] = q.text(5) == "group" && !q.isNull(6) ? Json(q.text(6)) : Json(nullptr);
    call["createdAt"] = isoTime(q.integer(7));
    call["answeredAt"] = optionalTime(q.optionalInteger(8));
    call["endedAt"] = optionalTime(q.optionalInteger(9));
    call["endedReason"] = q.isNull(10) ? Json(nullptr) : Json(q.text(10));
    q.finish();
    Json participants = Json::array();
    Statement p = service.db().query(
        "SELECT p.user_id, p.state, u.display_name, u.username, u.avatar_url, p.joined_at, p.left_at "
        "FROM call_participants p JOIN users u ON u.id = p.user_id WHERE p.call_id = ? ORDER BY p.position",
        callId);
    while (p.step()) {
        Json entry;
        entry["userId"] = p.text(0);
        entry["state"] = p.text(1);
        entry["displayName"] = p.isNull(2) ? (p.isNull(3) ? Json(nullptr) : Json(p.text(3))) : Json(p.text(2));
        entry["username"] = p.text(3);
        entry["avatarUrl"] = p.isNull(4) ? Json(nullptr) : Json(p.text(4));
        entry["joinedAt"] = optionalTime(p.optionalInteger(5));
        entry["leftAt"] = optionalTime(p.optionalInteger(6));
        participants.push_back(std::move(entry));
    }
    call["participants"] = participants;
    return call;
}

std::set<std::string> participantIds(Service& service, const std::string& callId)
{
    std::set<std::string> out;
    Statement q = service.db().query("SELECT user_id FROM call_participants WHERE call_id = ?", callId);
    while (q.step())
        out.insert(q.text(0));
    return out;
}

void publishCall(Service& service, const std::string& callId, const char* type)
{
    service.publish(participantIds(service, callId), Json{{"type", type}, {"call", callJson(service, callId)}});
}

HttpResponse startCall(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string& chatId = ctx.param("chatId");
    const Membership m = requireMember(ctx.service, chatId, auth.userId);
    const std::string kind = requireString(ctx.body(), "kind", "Укажите вид звонка.");
    if (kind != "audio" && kind != "video")
        badRequest("Укажите вид звонка.");
    if (chatHasBot(ctx.service, chatId))
        badRequest("Боту нельзя позвонить.");
    if (m.chatType == "direct") {
        const std::string peer = directPeer(ctx.service, chatId, auth.userId);
        if (!peer.empty() && eitherBlocked(ctx.service, auth.userId, peer))
            forbidden("Вы не можете позвонить этому пользователю.");
    }
    Database& db = ctx.service.db();
    Transaction tx(db);
    if (db.query("SELECT 1 FROM calls WHERE chat_id = ? AND status IN ('ringing', 'active')", chatId).step())
        conflict("В этом чате уже идёт звонок.");
    const std::string callId = newId();
    const Micros now = nowMicros();
    db.query("INSERT INTO calls(id, chat_id, initiated_by, kind, status, created_at) VALUES (?, ?, ?, ?, 'ringing', ?)",
             callId, chatId, auth.userId, kind, now)
        .run();
    db.query("INSERT INTO call_participants(call_id, user_id, position, state, joined_at) VALUES (?, ?, 0, 'joined', ?)",
             callId, auth.userId, now)
        .run();
    int position = 1;
    for (const std::string& member : chatMemberIds(ctx.service, chatId))
        if (member != auth.userId)
            db.query("INSERT INTO call_participants(call_id, user_id, position, state) VALUES (?, ?, ?, 'invited')",
                     callId, member, position++)
                .run();
    tx.commit();
    publishCall(ctx.service, callId, "call.started");
    return jsonResponse(callJson(ctx.service, callId), 201);
}

struct CallState {
    std::string chatId;
    std::string status;
    std::string initiatedBy;
    std::string myState;
};

CallState requireParticipant(Service& service, const std::string& callId, const std::string& userId)
{
    Statement q = service.db().query(
        "SELECT k.chat_id, k.status, k.initiated_by, p.state FROM calls k JOIN call_participants p ON p.call_id = k.id "
        "WHERE k.id = ? AND p.user_id = ?",
        callId, userId);
    if (!q.step())
        notFound(kCallNotFound);
    return CallState{q.text(0), q.text(1), q.text(2), q.text(3)};
}

bool finished(const std::string& status)
{
    return status == "ended" || status == "declined" || status == "missed";
}

void finishCall(Service& service, const std::string& callId, const std::string& status, const std::string& reason)
{
    const Micros now = nowMicros();
    service.db()
        .query("UPDATE calls SET status = ?, ended_at = ?, ended_reason = ? WHERE id = ?", status, now, reason, callId)
        .run();
    service.db()
        .query("UPDATE call_participants SET state = 'left', left_at = ? WHERE call_id = ? AND state = 'joined'", now,
               callId)
        .run();
}

std::int64_t countInState(Service& service, const std::string& callId, const char* state)
{
    Statement q = service.db().query("SELECT COUNT(*) FROM call_participants WHERE call_id = ? AND state = ?", callId,
                                     state);
    q.step();
    return q.integer(0);
}

HttpResponse answerCall(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string& callId = ctx.param("callId");
    const CallState s = requireParticipant(ctx.service, callId, auth.userId);
    if (finished(s.status))
        conflict(kCallFinished);
    const Micros now = nowMicros();
    Database& db = ctx.service.db();
    db.query("UPDATE call_participants SET state = 'joined', joined_at = COALESCE(joined_at, ?), left_at = NULL "
             "WHERE call_id = ? AND user_id = ?",
             now, callId, auth.userId)
        .run();
    if (s.status == "ringing" && auth.userId != s.initiatedBy)
        db.query("UPDATE calls SET status = 'active', answered_at = ? WHERE id = ?", now, callId).run();
    publishCall(ctx.service, callId, "call.updated");
    return jsonResponse(callJson(ctx.service, callId));
}

HttpResponse declineCall(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string& callId = ctx.param("callId");
    const CallState s = requireParticipant(ctx.service, callId, auth.userId);
    if (finished(s.status))
        conflict(kCallFinished);
    if (auth.userId == s.initiatedBy)
        badRequest("Свой звонок можно только завершить.");
    const Micros now = nowMicros();
    ctx.service.db()
        .query("UPDATE call_participants SET state = 'declined', left_at = ? WHERE call_id = ? AND user_id = ?", now,
               callId, auth.userId)
        .run();
    // Nobody left to pick up a ringing call: it is declined as a whole.
    if (s.status == "ringing" && countInState(ctx.service, callId, "invited") == 0)
        finishCall(ctx.service, callId, "declined", "declined");
    publishCall(ctx.service, callId, "call.updated");
    return jsonResponse(callJson(ctx.service, callId));
}

HttpResponse endCall(RequestContext& ctx)
{
    const AuthInfo auth = ctx.auth();
    const std::string& callId = ctx.param("callId");
    const CallState s = requireParticipant(ctx.service, callId, auth.userId);
    if (finished(s.status))
        return jsonResponse(callJson(ctx.service, callId));
    const Micros now = nowMicros();
    Database& db = ctx.service.db();
    db.query("UPDATE call_participants SET state = CASE state WHEN 'invited' THEN 'declined' ELSE 'left' END, "
             "left_at = ? WHERE call_id = ? AND user_id = ? AND state IN ('joined', 'invited')",
             now, callId, auth.userId)
        .run();
    if (s.status == "ringing") {
        if (auth.userId == s.initiatedBy)
            finishCall(ctx.service, callId, "ended", "cancelled");
        else if (countInState(ctx.service, callId, "invited") == 0)
            finishCall(ctx.service, callId, "declined", "declined");
    } else if (countInState(ctx.service, callId, "joined") < 2) {
        finishCall(ctx.service, callId, "ended", "hangup");
    }
    publishCall(ctx.service, callId, "call.updated");
    return jsonResponse(callJson(ctx.service, callId));
}

HttpResponse listCalls(RequestContext& ctx)
{
    const AuthInfo& auth = ctx.auth();
    const int limit = limitParam(ctx, 100, 500);
    Statement q = ctx.service.db().query(
        "SELECT k.id FROM calls k JOIN call_participants p ON p.call_id = k.id WHERE p.user_id = ? "
        "ORDER BY k.created_at DESC LIMIT ?",
        auth.userId, limit);
    std::vector<std::string> ids;
    while (q.step())
        ids.push_back(q.text(0));
    q.finish();
    Json list = Json::array();
    for (const std::string& id : ids)
        list.push_back(callJson(ctx.service, id));
    return jsonResponse(list);
}

HttpResponse iceServers(RequestContext& ctx)
{
    ctx.auth();
    // Loopback and LAN peers connect directly; this service runs no STUN or TURN server.
    return jsonResponse(Json{{"iceServers", Json::array()}});
}

}  // namespace

void relayCallSignal(Service& service, RealtimePeer& peer, const Json& frame)
{
    const std::string callId = requireString(frame, "callId", kCallNotFound);
    const std::string target = requireString(frame, "targetUserId", "Не указан получатель сигнала.");
    auto signal = frame.find("signal");
    if (signal == frame.end() || !signal->is_object() || signal->dump().size() > 64 * 1024)
        badRequest("Некорректный сигнал звонка.");
    const CallState s = requireParticipant(service, callId, peer.userId);
    if (finished(s.status))
        throw ApiError(409, kCallFinished);
    if (target == peer.userId || !service.db()
                                       .query("SELECT 1 FROM call_participants WHERE call_id = ? AND user_id = ?",
                                              callId, target)
                                       .step())
        forbidden("Получатель не участвует в этом звонке.");
    service.publish(target,
                    Json{{"type", "call.signal"}, {"callId", callId}, {"fromUserId", peer.userId}, {"signal", *signal}});
}

void tickCalls(Service& service, Micros now)
{
    std::vector<std::string> expired;
    {
        Statement q = service.db().query("SELECT id FROM calls WHERE status = 'ringing' AND created_at <= ?",
                                         now - service.config().ringTimeoutMs * 1000);
        while (q.step())
            expired.push_back(q.text(0));
    }
    for (const std::string& callId : expired) {
        finishCall(service, callId, "missed", "timeout");
        publishCall(service, callId, "call.updated");
    }
}

void registerCallRoutes(Router& router)
{
    router.add("POST", "/chats/{chatId}/calls", startCall);
    router.add("GET", "/calls", listCalls);
    router.add("GET", "/calls/ice", iceServers);
    router.add("POST", "/calls/{callId}/answer", answerCall);
    router.add("POST", "/calls/{callId}/decline", declineCall);
    router.add("POST", "/calls/{callId}/end", endCall);
}

}  // namespace tavelin::devserver
