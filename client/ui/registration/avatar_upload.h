#pragma once

#include "ui/auth/sign_in_backend.h"

#include <QUrl>

namespace tavelin {

// Reads a picked local picture and uploads it as the avatar; returns its URL. Raises
// ApiFailure with the size message for a picture above 10 MiB (nothing is uploaded then)
// and with a read error when the file cannot be read.
QCoro::Task<QString> uploadAvatarFile(QPointer<SignInBackend> backend, QUrl file);

} // namespace tavelin
