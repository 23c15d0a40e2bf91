#pragma once

#include <string_view>

namespace chat {

// The HTTP layer's fixed product token: the same in the upgrade request and in a proxy's
// CONNECT request.
inline constexpr std::string_view kUserAgent = "tesk-chat/1.0";

}  // namespace chat
