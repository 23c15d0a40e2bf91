// Choosing the route: reading the proxy variables, the proxy URL and the exclusion list.

#include <gtest/gtest.h>

#include <map>

#include "proxy/proxy_exclusions.h"
#include "proxy/proxy_settings.h"
#include "proxy/proxy_url.h"

namespace proxy {
namespace {

ProxyEnv envOf(std::map<std::string, std::string> vars) {
  return proxyEnvFrom([vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

TEST(ProxyEnvTest, UpperCaseFirstThenLowerCaseAndHttpProxyIgnored) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string proxy, exclusions;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{{"HTTPS_PROXY", "a:1"}, {"https_proxy", "b:2"}}, "a:1", ""},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "b:2"}}, "b:2", ""},
      {{{"https_proxy", "b:2"}}, "b:2", ""},
      {{{"HTTP_PROXY", "h:1"}, {"http_proxy", "h:2"}}, "", ""},
      {{{"NO_PROXY", "x"}, {"no_proxy", "y"}}, "", "x"},
      {{{"NO_PROXY", ""}, {"no_proxy", "y"}}, "", "y"},
  };
  for (const auto& c : cases) {
    ProxyEnv env = envOf(c.vars);
    EXPECT_EQ(env.proxy, c.proxy);
    EXPECT_EQ(env.exclusions, c.exclusions);
  }
}

TEST(ProxyUrlTest, ReadsSettings) {
  struct Case {
    std::string setting;
    std::string scheme, host, hostPort;
    int port;  // -1: none given
    bool hasUser, hasPassword;
    std::string user, password;
  };
  const Case cases[] = {
      {"http://proxy.example:3128", "http", "proxy.example", "proxy.example:3128", 3128, false,
       false, "", ""},
      {"http://proxy.example", "http", "proxy.example", "proxy.example", -1, false, false, "", ""},
      {"HTTP://Proxy.Example:3128/", "http", "Proxy.Example", "Proxy.Example:3128", 3128, false,
       false, "", ""},
      // Bare host and port: read again as http.
      {"proxy.example:3128", "http", "proxy.example", "proxy.example:3128", 3128, false, false, "",
       ""},
      {"10.1.2.3:8080", "http", "10.1.2.3", "10.1.2.3:8080", 8080, false, false, "", ""},
      {"proxy.example", "http", "proxy.example", "proxy.example", -1, false, false, "", ""},
      {"[2001:db8::1]:1080", "http", "2001:db8::1", "[2001:db8::1]:1080", 1080, false, false, "",
       ""},
      {"socks5://127.0.0.1:1080", "socks5", "127.0.0.1", "127.0.0.1:1080", 1080, false, false, "",
       ""},
      {"https://secure.example", "https", "secure.example", "secure.example", -1, false, false, "",
       ""},
      // User part: percent-decoded; a colon means a password, even an empty one.
      {"http://al%40ice:p%3Ass%20w@p:1", "http", "p", "p:1", 1, true, true, "al@ice", "p:ss w"},
      {"http://alice:@p:1", "http", "p", "p:1", 1, true, true, "alice", ""},
      {"http://alice@p:1", "http", "p", "p:1", 1, true, false, "alice", ""},
      {"http://:secret@p:1", "http", "p", "p:1", 1, true, true, "", "secret"},
      {"user:pw@proxy.example:8080", "http", "proxy.example", "proxy.example:8080", 8080, true,
       true, "user", "pw"},
      {"http://a@b@p:1", "http", "p", "p:1", 1, true, false, "a@b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    auto url = readProxySetting(c.setting);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->hostPort, c.hostPort);
    EXPECT_EQ(url->port ? int(*url->port) : -1, c.port);
    EXPECT_EQ(url->hasUser, c.hasUser);
    EXPECT_EQ(url->hasPassword, c.hasPassword);
    EXPECT_EQ(url->user, c.user);
    EXPECT_EQ(url->password, c.password);
  }
}

TEST(ProxyUrlTest, UnreadableSettingsAreIgnored) {
  const char* cases[] = {
      "http://",               // no host
      "http://:3128",          // no host; not re-read as host "http"
      "http://proxy:99999",    // port out of range
      "http://proxy:12ab",     // port not a number
      "http://us er@proxy:1",  // space in the user part
      "http://u:%zz@proxy:1",  // broken escape
      "http://u:%4@proxy:1",   // truncated escape
      "http://pro xy:1",       // space in the host
      "http://proxy\n:1",      // control character
      "http://[::1:1080",      // unclosed bracket
      "http://[10.0.0.1]:1",   // brackets around IPv4
      "http://[::1]x",         // junk behind the bracket
      "://proxy:1",            // empty scheme
      "",
  };
  for (const char* c : cases) {
    EXPECT_FALSE(readProxySetting(c).has_value()) << c;
  }
}

TEST(ProxyExclusionsTest, EntryForms) {
  struct Case {
    std::string list;
    std::string host;
    uint16_t port;
    bool excluded;
  };
  const Case cases[] = {
      {"", "chat.example.com", 8443, false},
      {"*", "chat.example.com", 8443, true},
      {" * ", "anything", 1, true},
      {"other.org, *", "chat.example.com", 8443, true},
      // Domains: the name itself and its subdomains; never a mere suffix of a label.
      {"example.com", "example.com", 8443, true},
      {"example.com", "chat.example.com", 8443, true},
      {"example.com", "badexample.com", 8443, false},
      {".example.com", "chat.example.com", 8443, true},
      {".example.com", "example.com", 8443, false},
      {"*.example.com", "chat.example.com", 8443, true},
      {"*.example.com", "example.com", 8443, false},
      {"chat.example.com", "example.com", 8443, false},
      // Case and spaces ignored.
      {"  EXAMPLE.Com  ", "Chat.Example.COM", 8443, true},
      {"foo.org,  .Example.COM ,bar.net", "chat.example.com", 8443, true},
      {",,", "chat.example.com", 8443, false},
      // Ports.
      {"example.com:8443", "chat.example.com", 8443, true},
      {"example.com:443", "chat.example.com", 8443, false},
      {".example.com:8443", "chat.example.com", 8443, true},
      {"example.com:x", "chat.example.com", 8443, false},
      // Addresses, with and without ports, IPv6 in and out of brackets.
      {"10.1.2.3", "10.1.2.3", 8443, true},
      {"10.1.2.3", "10.1.2.4", 8443, false},
      {"10.1.2.3:8443", "10.1.2.3", 8443, true},
      {"10.1.2.3:80", "10.1.2.3", 8443, false},
      {"2001:db8::1", "2001:db8::1", 8443, true},
      {"2001:DB8::1", "[2001:db8::1]", 8443, true},
      {"[2001:db8::1]:8443", "2001:db8::1", 8443, true},
      {"[2001:db8::1]:80", "2001:db8::1", 8443, false},
      {"2001:db8::1", "2001:db8::2", 8443, false},
      {"10.1.2.3", "::ffff:10.1.2.3", 8443, true},
      // Address blocks.
      {"10.0.0.0/8", "10.200.3.4", 8443, true},
      {"10.0.0.0/8", "11.0.0.1", 8443, false},
      {"192.168.1.0/24", "192.168.1.255", 8443, true},
      {"192.168.1.0/24", "192.168.2.1", 8443, false},
      {"192.168.1.128/25", "192.168.1.127", 8443, false},
      {"0.0.0.0/0", "203.0.113.9", 8443, true},
      {"10.0.0.0/8", "::ffff:10.9.9.9", 8443, true},
      {"2001:db8::/32", "2001:db8:ffff::1", 8443, true},
      {"2001:db8::/32", "2001:db9::1", 8443, false},
      {"2001:db8::/33", "2001:db8:8000::1", 8443, false},
      {"fd00::/8", "[fd12::1]", 8443, true},
      {"10.0.0.0/8", "ten.example", 8443, false},
      {"10.0.0.0/33", "10.0.0.1", 8443, false},
      {"2001:db8::/129", "2001:db8::1", 8443, false},
      {"10.0.0.0/8", "2001:db8::1", 8443, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProxyExclusions::parse(c.list).excludes(c.host, c.port), c.excluded)
        << "list \"" << c.list << "\" host " << c.host << " port " << c.port;
  }
}

TEST(ProxyExclusionsTest, LoopbackHosts) {
  for (const char* h : {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "::1", "[::1]",
                        "::ffff:127.0.0.1", "0:0:0:0:0:0:0:1"}) {
    EXPECT_TRUE(isLoopbackHost(h)) << h;
  }
  for (const char* h : {"localhost.example", "128.0.0.1", "::2", "::ffff:128.0.0.1",
                        "chat.example.com", "10.0.0.1"}) {
    EXPECT_FALSE(isLoopbackHost(h)) << h;
  }
}

TEST(ChooseRouteTest, Table) {
  enum Want { Direct, Http, Socks5, Fail };
  struct Case {
    std::map<std::string, std::string> vars;
    std::string host;
    Want want;
    std::string proxyHostPort;  // or the failure text
  };
  const Case cases[] = {
      {{}, "chat.example.com", Direct, ""},
      {{{"HTTP_PROXY", "http://proxy:3128"}}, "chat.example.com", Direct, ""},
      {{{"http_proxy", "http://proxy:3128"}}, "chat.example.com", Direct, ""},
      {{{"HTTPS_PROXY", "http://proxy:3128"}}, "chat.example.com", Http, "proxy:3128"},
      {{{"https_proxy", "http://proxy:3128"}}, "chat.example.com", Http, "proxy:3128"},
      {{{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}},
       "chat.example.com",
       Http,
       "upper:1"},
      {{{"HTTPS_PROXY", "proxy:3128"}}, "chat.example.com", Http, "proxy:3128"},
      {{{"HTTPS_PROXY", "socks5://proxy:1080"}}, "chat.example.com", Socks5, "proxy:1080"},
      {{{"HTTPS_PROXY", "SOCKS5://proxy:1080"}}, "chat.example.com", Socks5, "proxy:1080"},
      {{{"HTTPS_PROXY", "https://proxy:443"}},
       "chat.example.com",
       Fail,
       "proxy: unknown scheme: https"},
      {{{"HTTPS_PROXY", "socks4://proxy:1080"}},
       "chat.example.com",
       Fail,
       "proxy: unknown scheme: socks4"},
      {{{"HTTPS_PROXY", "http://proxy:99999"}}, "chat.example.com", Direct, ""},
      // Loopback and localhost always go direct.
      {{{"HTTPS_PROXY", "http://proxy:3128"}}, "localhost", Direct, ""},
      {{{"HTTPS_PROXY", "http://proxy:3128"}}, "127.0.0.1", Direct, ""},
      {{{"HTTPS_PROXY", "http://proxy:3128"}}, "::1", Direct, ""},
      {{{"HTTPS_PROXY", "http://proxy:3128"}}, "::ffff:127.0.0.2", Direct, ""},
      // Exclusions, also before an unknown scheme is noticed.
      {{{"HTTPS_PROXY", "http://proxy:3128"}, {"NO_PROXY", ".example.com"}},
       "chat.example.com",
       Direct,
       ""},
      {{{"HTTPS_PROXY", "http://proxy:3128"}, {"no_proxy", ".example.com"}},
       "chat.example.com",
       Direct,
       ""},
      {{{"HTTPS_PROXY", "http://proxy:3128"},
        {"NO_PROXY", "other.org"},
        {"no_proxy", ".example.com"}},
       "chat.example.com",
       Http,
       "proxy:3128"},
      {{{"HTTPS_PROXY", "https://proxy:443"}, {"NO_PROXY", "*"}}, "chat.example.com", Direct, ""},
      {{{"HTTPS_PROXY", "http://proxy:3128"}, {"NO_PROXY", "example.com:8443"}},
       "chat.example.com",
       Direct,
       ""},
      {{{"HTTPS_PROXY", "http://proxy:3128"}, {"NO_PROXY", "example.com:443"}},
       "chat.example.com",
       Http,
       "proxy:3128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " / " + envOf(c.vars).proxy + " / " + envOf(c.vars).exclusions);
    auto route = chooseRoute(c.host, 8443, envOf(c.vars));
    if (c.want == Fail) {
      ASSERT_FALSE(route.ok());
      EXPECT_EQ(route.error().text, c.proxyHostPort);
      continue;
    }
    ASSERT_TRUE(route.ok()) << route.error().text;
    if (c.want == Direct) {
      EXPECT_FALSE(route->has_value());
      continue;
    }
    ASSERT_TRUE(route->has_value());
    EXPECT_EQ((*route)->kind, c.want == Http ? ProxyRoute::Kind::Http : ProxyRoute::Kind::Socks5);
    EXPECT_EQ((*route)->url.hostPort, c.proxyHostPort);
  }
}

TEST(ChooseRouteTest, ProxyPort) {
  struct Case {
    std::string setting;
    int port;  // -1: fails
  };
  const Case cases[] = {
      {"http://proxy:3128", 3128},   {"http://proxy", 80},   {"http://proxy:", 80},   {"proxy", 80},
      {"socks5://proxy:1080", 1080}, {"socks5://proxy", -1}, {"socks5://proxy:", -1},
  };
  for (const auto& c : cases) {
    auto route = chooseRoute("chat.example.com", 8443, ProxyEnv{c.setting, ""});
    ASSERT_TRUE(route.ok() && route->has_value()) << c.setting;
    auto port = proxyPort(**route);
    if (c.port < 0) {
      ASSERT_FALSE(port.ok()) << c.setting;
      EXPECT_EQ(port.error().text,
                "proxy: SOCKS5 proxy at " + (*route)->url.hostPort + " has no port");
    } else {
      ASSERT_TRUE(port.ok()) << c.setting;
      EXPECT_EQ(*port, c.port) << c.setting;
    }
  }
}

}  // namespace
}  // namespace proxy
