#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

namespace tavelin {

class AppState;

// Which ringing sound the calls ask for right now.
enum class RingKind {
    None,
    Incoming, // a call rings for this user: the incoming banner shows
    Outgoing, // the user's own call waits for someone to answer
};

// Rings for the incoming call while there is one; otherwise for the user's own active call
// while its status is still "ringing". Answering, declining and ending clear those calls or
// move the call on from "ringing", and so stop the sound.
RingKind ringingFor(const AppState& state);

// Follows AppState and tells the sound what to play whenever the answer of ringingFor
// changes (and only then), so a loop is never restarted by an unrelated change.
class RingingController : public QObject {
    Q_OBJECT
public:
    using Apply = std::function<void(RingKind)>;

    RingingController(AppState& state, Apply apply, QObject* parent = nullptr);
    ~RingingController() override;

    RingKind current() const { return m_current; }
    // Looks at the state again now (also done on every notification of AppState).
    void update();

private:
    QPointer<AppState> m_state;
    Apply m_apply;
    RingKind m_current = RingKind::None;
};

} // namespace tavelin
