#include "status_presentation.h"

namespace qv {
namespace {

bool nonEmpty(const std::optional<QString>& s) { return s && !s->isEmpty(); }

bool is(const std::optional<QString>& s, const char* word) { return s && *s == QLatin1String(word); }

std::optional<QString> stateOf(const std::optional<VPNStatus>& status) {
  if (!status) return std::nullopt;
  return status->status;
}

}  // namespace

std::optional<QString> ConnectionControls::action(const std::optional<QString>& status,
                                                  const std::optional<QString>& interface,
                                                  const std::optional<QString>& connectedSince) {
  if (nonEmpty(interface) || nonEmpty(connectedSince)) return QStringLiteral("disconnect");
  if (is(status, "connected") || is(status, "connecting") || is(status, "reconnecting")) {
    return QStringLiteral("disconnect");
  }
  if (is(status, "disconnected")) return QStringLiteral("connect");
  return std::nullopt;
}

QString statusLabel(const std::optional<VPNStatus>& status) {
  const auto state = stateOf(status);
  if ((is(state, "disconnected") || is(state, "error")) && nonEmpty(status->blocked)) {
    return QStringLiteral("Отключено, трафик заблокирован");
  }
  if (is(state, "connected")) return QStringLiteral("Подключено");
  if (is(state, "connecting")) return QStringLiteral("Подключение");
  if (is(state, "reconnecting")) return QStringLiteral("Переподключение");
  if (is(state, "error")) return QStringLiteral("Ошибка");
  return QStringLiteral("Отключено");
}

QString statusSymbol(const std::optional<VPNStatus>& status) {
  return stateOf(status) == u"connected" ? QStringLiteral("lock.shield.fill") : QStringLiteral("lock.shield");
}

QString blockText(const std::optional<VPNStatus>& status) {
  if (!status) return {};
  if (nonEmpty(status->blocked)) return *status->blocked;
  return status->blockLapsed.value_or(QString());
}

bool liftBlockOffered(const std::optional<VPNStatus>& status) {
  return !blockText(status).isEmpty() && !is(status->status, "connected");
}

std::optional<QString> primaryAction(const std::optional<VPNStatus>& status) {
  if (!status) return ConnectionControls::action(std::nullopt, std::nullopt, std::nullopt);
  return ConnectionControls::action(status->status, status->interface, status->connectedSince);
}

}  // namespace qv
