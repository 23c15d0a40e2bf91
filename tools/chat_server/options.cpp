/*
 * Turns the command line into one Options value in a single left-to-right pass that stops at the
 * first bad argument and returns the error as a value. Numeric flags go through parseNumber and
 * the listen address through parseHostPort, so syntax and range are checked before a field
 * changes. A repeated flag overwrites the earlier one. Rules that span flags wait for the end: the
 * required files are checked after the loop, and pendingLimit works on the finished options, so
 * flag order does not affect it.
 */
#include "tools/chat_server/options.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace chat_server {
namespace {

// Writes out only on success, so a refused value leaves the default in place. from_chars takes no
// leading space or plus sign and reports overflow through ec.
template <class T>
bool parseNumber(const std::string& text, T& out, T min, T max) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end check refuses trailing text: "80x" parses as 80 but stops before the x.
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
  out = v;
  return true;
}

}  // namespace

base::Result<std::pair<std::string, uint16_t>> parseHostPort(const std::string& text) {
  std::string host;
  std::string port;
  if (!text.empty() && text[0] == '[') {
    auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return base::Error("bad listen address \"" + text + "\": want [HOST]:PORT");
    // For "[::1]:8443" the bracket closes at 4, so the host is the 3 characters from 1 and the
    // port starts at 6.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    // First and last colon must be the same one, so a bare "::1:8443" is refused as ambiguous.
    if (colon == std::string::npos || text.find(':') != colon)
      return base::Error("bad listen address \"" + text + "\": want HOST:PORT");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  uint16_t p = 0;
  if (host.empty() || !parseNumber<uint16_t>(port, p, 0, 65535))
    return base::Error("bad listen address \"" + text + "\": want HOST:PORT");
  return std::pair{host, p};
}

base::Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Returns before the check for required files, so help works without them.
    if (flag == "--help" || flag == "-h") {
      o.help = true;
      return o;
    }
    // Runs before the flag is recognised, so an unknown flag in last place gets this error too.
    if (i + 1 >= args.size()) return base::Error("flag " + flag + " needs a value");
    const std::string& value = args[++i];
    if (flag == "--listen") {
      auto hp = parseHostPort(value);
      if (!hp) return hp.takeError();
      o.host = hp->first;
      o.port = hp->second;
    } else if (flag == "--cert") {
      o.certFile = value;
    } else if (flag == "--key") {
      o.keyFile = value;
    } else if (flag == "--path") {
      if (value.empty() || value[0] != '/') return base::Error("--path must start with /");
      o.path = value;
    } else if (flag == "--port-file") {
      o.portFile = value;
    } else if (flag == "--ping-interval") {
      int64_t ms = 0;
      if (!parseNumber<int64_t>(value, ms, 1, 24 * 3600 * 1000))
        return base::Error("--ping-interval wants milliseconds, got \"" + value + "\"");
      o.pingInterval = std::chrono::milliseconds(ms);
    } else if (flag == "--history") {
      if (!parseNumber<size_t>(value, o.historySize, 1, 1000000))
        return base::Error("--history wants a count from 1, got \"" + value + "\"");
    } else if (flag == "--queue-limit") {
      if (!parseNumber<size_t>(value, o.queueLimit, 1024, std::numeric_limits<size_t>::max()))
        return base::Error("--queue-limit wants bytes (at least 1024), got \"" + value + "\"");
    } else if (flag == "--max-clients") {
      if (!parseNumber<size_t>(value, o.maxClients, 1, 100000))
        return base::Error("--max-clients wants a count from 1, got \"" + value + "\"");
    } else if (flag == "--max-pending") {
      // The minimum is 1, so a maxPending of 0 means the flag was not given.
      if (!parseNumber<size_t>(value, o.maxPending, 1, 100000))
        return base::Error("--max-pending wants a count from 1, got \"" + value + "\"");
    } else {
      return base::Error("unknown flag " + flag);
    }
  }
  if (o.certFile.empty() || o.keyFile.empty()) return base::Error("--cert and --key are required");
  return o;
}

size_t pendingLimit(const Options& o) {
  if (o.maxPending > 0) return o.maxPending;
  // 512 clients give 128; 3 give 0, raised to 1.
  return std::max<size_t>(1, o.maxClients / 4);
}

std::string usageText() {
  return "usage: tesk-chat-server --cert FILE --key FILE [--listen HOST:PORT] [--path PATH]\n"
         "                        [--port-file FILE] [--ping-interval MS] [--history N]\n"
         "                        [--queue-limit BYTES] [--max-clients N] [--max-pending N]\n"
         "A local TLS WebSocket chat server for development (default localhost:8443,\n"
         "path /chat/ws). SIGINT or SIGTERM closes every connection with 1001 and exits 0.\n";
}

}  // namespace chat_server
