#include "toolkit/link_url.h"

namespace toolkit {

std::optional<QUrl> linkUrl(std::string_view link) {
  const QUrl url(QString::fromUtf8(link.data(), static_cast<qsizetype>(link.size())),
                 QUrl::TolerantMode);
  const QString scheme = url.scheme();
  if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
    return std::nullopt;
  return url;
}

QString linkTooltip(const QUrl& url) {
  const QString opened = QString::fromLatin1(url.toEncoded());
  const QString ace = url.host(QUrl::FullyEncoded);
  // Every top-level domain: the list of those whose names Qt shows in Unicode is not wanted here.
  const QString unicode = QUrl::fromAce(ace.toLatin1(), QUrl::IgnoreIDNWhitelist);
  QString host = ace;
  if (unicode != ace) host += QStringLiteral(" (") + unicode + QStringLiteral(")");
  if (!url.userInfo().isEmpty()) return host + QStringLiteral("\n") + opened;
  if (unicode != ace) return opened + QStringLiteral(" (") + unicode + QStringLiteral(")");
  return opened;
}

}  // namespace toolkit
