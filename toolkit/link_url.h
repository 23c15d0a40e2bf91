#pragma once

// What a link of the log (toolkit/text/links.h) opens, and what its tooltip says: only http
// and https URLs with a host ever open. The tooltip shows the URL exactly as it is handed to
// the desktop, its host in ASCII (punycode), and when any label of the host is not ASCII its
// Unicode form follows in brackets; a URL with userinfo (what stands before "@") shows its
// host first, so that "https://bank.example@elsewhere.example/" reads as going elsewhere.

#include <QString>
#include <QUrl>
#include <optional>
#include <string_view>

namespace toolkit {

// The URL a link's text opens, or nothing when it must not open.
std::optional<QUrl> linkUrl(std::string_view link);

QString linkTooltip(const QUrl& url);

}  // namespace toolkit
