#include "ui/common/error_text.h"

#include "state/api_failure.h"

namespace tavelin {

QString currentErrorText()
{
    try {
        throw;
    } catch (const ApiFailure& failure) {
        return failure.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Неизвестная ошибка.");
    }
}

} // namespace tavelin
