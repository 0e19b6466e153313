#include "ui/common/error_text.h"

#include "models/json_decode_error.h"
#include "platform/secure_store.h"
#include "state/api_failure.h"

namespace tavelin {

QString currentErrorText()
{
    // Only an ApiFailure carries a text meant for people. The others describe the program's
    // inside (key paths, keyring messages) and can quote what must not be shown, so each kind
    // gets the product's own sentence instead.
    try {
        throw;
    } catch (const ApiFailure& failure) {
        return failure.message();
    } catch (const JsonDecodeError&) {
        return QStringLiteral("Сервер вернул неожиданный ответ.");
    } catch (const SecureStoreError&) {
        return QStringLiteral("Защищённое хранилище недоступно. Разблокируйте связку ключей и попробуйте ещё раз.");
    } catch (...) {
        return QStringLiteral("Что-то пошло не так. Попробуйте ещё раз.");
    }
}

} // namespace tavelin
