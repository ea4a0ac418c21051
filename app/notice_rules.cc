#include "notice_rules.h"

namespace qv {

QStringList NoticeRules::status(Instant at, std::int64_t nowSeconds, const std::optional<VPNStatus>& status,
                                const QString& label) {
  if (last_ && at - *last_ > kWakeGap) known_ = false;  // the Mac slept: start afresh
  last_ = at;
  const bool connected = status && status->status == QStringLiteral("connected");
  const bool staleHandshake = connected && status->lastHandshake && *status->lastHandshake > 0 &&
                              nowSeconds - *status->lastHandshake > kHandshakeLimitSeconds;

  QStringList notices;
  if (!known_ || userActing_) {
    // A state found, or what the user just did: known now, not told.
    known_ = true;
    dropped_ = false;
    handshakeTold_ = staleHandshake;
    if (userActing_ && actionEnded_) userActing_ = actionEnded_ = false;
  } else {
    if (wasConnected_ && !connected) {
      notices << QStringLiteral("Туннель прервался: ") + label;
      dropped_ = true;
    } else if (!wasConnected_ && connected && dropped_) {
      notices << QStringLiteral("Туннель восстановлен");
      dropped_ = false;
    }
    if (staleHandshake && !handshakeTold_) notices << QStringLiteral("Нет рукопожатия с сервером больше 3 минут");
    handshakeTold_ = staleHandshake;
  }
  wasConnected_ = connected;
  return notices;
}

void NoticeRules::actionStarted() {
  userActing_ = true;
  actionEnded_ = false;
}

QStringList NoticeRules::actionFinished(const QString& action, bool succeeded, const QString& error,
                                        bool windowShown) {
  actionEnded_ = true;
  if (succeeded || windowShown) return {};
  return {error.isEmpty() ? QStringLiteral("Не удалось выполнить: ") + action : error};
}

}  // namespace qv
