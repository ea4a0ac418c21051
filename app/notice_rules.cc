#include "notice_rules.h"

#include "russian_plural.h"

namespace qv {
namespace {

const QString kDropped = QStringLiteral("Туннель прервался: ");
const QString kRestored = QStringLiteral("Туннель восстановлен");
const QString kNoHandshake = QStringLiteral("Нет рукопожатия с сервером больше 3 минут");

// "Не удалось подключиться" for the action words the app sends.
QString failedAction(const QString& action) {
  if (action == QStringLiteral("connect")) return QStringLiteral("Не удалось подключиться");
  if (action == QStringLiteral("disconnect")) return QStringLiteral("Не удалось отключиться");
  if (action == QStringLiteral("killswitch on")) return QStringLiteral("Не удалось включить Kill Switch");
  if (action == QStringLiteral("killswitch off")) return QStringLiteral("Не удалось выключить Kill Switch");
  return QStringLiteral("Не удалось выполнить команду «") + action + QStringLiteral("»");
}

// The reason a drop names: the first line of the helper's error, else the
// state word as shown.
QString dropReason(const std::optional<VPNStatus>& status, const QString& label) {
  const QString error = status && status->error ? status->error->trimmed() : QString();
  if (error.isEmpty()) return label;
  return error.section(QLatin1Char('\n'), 0, 0).trimmed();
}

QString dropCount(int drops) {
  return QStringLiteral("Туннель нестабилен: ") +
         russianCount(drops, QStringLiteral("обрыв"), QStringLiteral("обрыва"), QStringLiteral("обрывов")) +
         QStringLiteral(" за 5 минут");
}

QString staleCount(int times) {
  return QStringLiteral("Связь с сервером нестабильна: рукопожатие запаздывало ") +
         russianCount(times, QStringLiteral("раз"), QStringLiteral("раза"), QStringLiteral("раз")) +
         QStringLiteral(" за 5 минут");
}

}  // namespace

NoticeRules::State NoticeRules::stateOf(const std::optional<VPNStatus>& status) {
  if (!status || !status->status) return State::Unknown;
  const QString& word = *status->status;
  if (word == QStringLiteral("connected")) return State::Connected;
  if (word == QStringLiteral("reconnecting")) return State::Reconnecting;
  if (word == QStringLiteral("connecting")) return State::Connecting;
  if (word == QStringLiteral("error") || word == QStringLiteral("disconnected")) return State::Down;
  return State::Unknown;
}

bool NoticeRules::Flapping::happened(Instant at) {
  last_ = at;
  if (told_) {
    ++count_;
    return false;
  }
  told_ = at;
  count_ = 1;
  return true;
}

std::optional<int> NoticeRules::Flapping::due(Instant at) {
  std::optional<int> tell;
  if (told_ && !countTold_ && at - *told_ >= kUnsteadyWindow) {
    if (count_ > 1) {
      tell = count_;
      countTold_ = true;
    } else {
      forget();  // one event in its window: the next is told again
    }
  }
  if (countTold_ && at - last_ >= kUnsteadyWindow) forget();  // steady again
  return tell;
}

void NoticeRules::forgetFlapping() {
  dropped_ = false;
  drops_.forget();
  staleHandshakes_.forget();
}

QStringList NoticeRules::status(Instant at, const std::optional<VPNStatus>& status, const QString& label) {
  if (last_ && at - *last_ > kWakeGap) known_ = false;  // the Mac slept: start afresh
  last_ = at;
  const State state = stateOf(status);
  if (state == State::Unknown) return {};

  if (!known_ || userActing_) {
    // A state found, or what the user just did: known now, not told.
    known_ = true;
    if (userActing_ && actionEnded_) userActing_ = actionEnded_ = false;
    up_ = state == State::Connected;
    forgetFlapping();
    previous_ = state;
    return {};
  }

  QStringList notices;
  if (const auto count = drops_.due(at)) notices << dropCount(*count);
  if (const auto count = staleHandshakes_.due(at)) notices << staleCount(*count);
  const bool dropsGathered = drops_.gathering();

  switch (state) {
    case State::Down:
      if (!up_) break;
      up_ = false;
      dropped_ = true;
      if (drops_.happened(at)) notices << kDropped + dropReason(status, label);
      break;
    case State::Connected:
      if (dropped_ && !dropsGathered) notices << kRestored;
      dropped_ = false;
      up_ = true;
      break;
    case State::Reconnecting:
      if (previous_ == State::Connected && !dropsGathered && staleHandshakes_.happened(at)) notices << kNoHandshake;
      break;
    case State::Connecting:
    case State::Unknown:
      break;
  }
  previous_ = state;
  return notices;
}

void NoticeRules::actionStarted() {
  userActing_ = true;
  actionEnded_ = false;
}

QStringList NoticeRules::actionFinished(const QString& action, bool succeeded, const QString& error,
                                        bool windowSeen) {
  actionEnded_ = true;
  if (succeeded || windowSeen) return {};
  const QString text = error.trimmed();
  if (text.isEmpty()) return {failedAction(action) + QLatin1Char('.')};
  return {failedAction(action) + QStringLiteral(": ") + text};
}

}  // namespace qv
