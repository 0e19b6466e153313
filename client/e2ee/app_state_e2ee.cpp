// AppState's share of end-to-end encryption: the lazily made service.
#include "e2ee/e2ee_service.h"
#include "state/app_state.h"

namespace tavelin {

E2eeService& AppState::e2ee()
{
    if (!m_e2ee)
        m_e2ee = std::make_shared<E2eeService>(*m_secureStorage);
    return *m_e2ee;
}

} // namespace tavelin
