#include "toolkit/notification_text.h"

#include <QTextBoundaryFinder>

#include "toolkit/text/bidi_state.h"

namespace toolkit {

namespace {

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool isIsolateControl(char32_t c) { return c >= 0x2066 && c <= 0x2069; }

}  // namespace

QString notificationBody(std::string_view line, size_t more, bool markup) {
  bool cut = false;
  if (line.size() > kNotificationLineBytes) {
    // Cut before a UTF-8 lead byte, so no character is split.
    size_t at = kNotificationLineBytes;
    while (at > 0 && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) --at;
    line = line.substr(0, at);
    cut = true;
  }
  const QString raw = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
  QString clean;
  clean.reserve(raw.size());
  // Every character looked for is in the first plane: the units of the others pass as they are.
  for (QChar unit : raw) {
    const char32_t c = unit.unicode();
    // The log's rule: embeddings and overrides as isolates (toolkit/text/bidi_state.h).
    clean.append(isControl(c) ? QChar(0xFFFD) : QChar(static_cast<char16_t>(isolateFor(c))));
  }

  // The first kNotificationClusters clusters, "…" when there were more.
  QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, clean);
  // The direction controls count for nothing.
  size_t count = 0;
  qsizetype end = 0;
  int open = 0;  // isolates open at end
  auto isolate = [&open](char16_t u) {
    if (u != 0x2069) {
      ++open;
    } else if (open > 0) {
      --open;
    }
  };
  while (count < kNotificationClusters && clusters.toNextBoundary() != -1) {
    const qsizetype at = clusters.position();
    const char16_t first = clean[end].unicode();
    if (at - end == 1 && isIsolateControl(first)) {
      isolate(first);
    } else {
      ++count;
    }
    end = at;
  }
  // The controls right after the last cluster kept are kept.
  while (end < clean.size() && isIsolateControl(clean[end].unicode()))
    isolate(clean[end++].unicode());
  QString body = clean.left(end);
  if (cut || end < clean.size()) body += QChar(0x2026);
  // What the body opened ends with it.
  body += QString(open, QChar(0x2069));

  if (markup) {
    body.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
  }
  if (more > 0) body += QStringLiteral("\nand %1 more").arg(more);
  return body;
}

}  // namespace toolkit
