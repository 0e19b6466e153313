// AppState's share of end-to-end encryption: the lazily made service and message decryption.
#include "e2ee/e2ee_service.h"
#include "e2ee/message_decryption.h"
#include "state/app_state.h"

namespace tavelin {

E2eeService& AppState::e2ee()
{
    if (!m_e2ee)
        m_e2ee = std::make_shared<E2eeService>(*m_secureStorage);
    return *m_e2ee;
}

QCoro::Task<ChatMessage> AppState::_decryptMessage(ChatMessage message)
{
    co_return co_await decryptChatMessage(e2ee(), std::move(message), requestFunction());
}

} // namespace tavelin
