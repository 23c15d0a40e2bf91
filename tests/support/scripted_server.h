#pragma once

// A scripted TLS WebSocket server for integration tests. It listens on 127.0.0.1 (port 0),
// answers the upgrade request as told, plays a script of raw bytes, frames and transport
// events, and records the exact upgrade request and every frame the client sends.
//
//   using namespace testsupport;
//   trustTestCa();                                     // once, before the first connection
//   ScriptedServer server({.script = {text("hi"), waitFrames(1), closeFrame(1000, "bye")}});
//   ... the client connects to "localhost", server.port() ...
//   ServerConnection& c = server.connection(0);        // waits until it was accepted
//   ASSERT_TRUE(c.waitFrames(1));
//   EXPECT_EQ(c.frames()[0].payload, "...");           // unmasked payload, header bits, key
//   c.send({ping("x"), closeAlert()});                 // more steps while it runs
//   EXPECT_TRUE(c.waitClientEnd()); EXPECT_TRUE(c.gotCloseAlert());
//
// A session (the handshake answer and the script) serves one connection; with several
// sessions, connection i plays session i, and connections beyond the last play the last
// one again. Every connection runs on a thread of its own with non-blocking I/O: the
// script goes on while the client's frames are read and recorded. Sends are batched into
// large TLS writes, so streaming a million messages is cheap.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/openssl_ptr.h"
#include "tests/support/test_pki.h"

namespace testsupport {

using namespace std::chrono_literals;

// The value of a header that is replaced by the Sec-WebSocket-Accept of the client's key.
inline constexpr const char* kAccept = "{accept}";

// How the server answers the upgrade request.
struct HandshakeAnswer {
  // Accept the TCP connection but never start TLS.
  bool silentTcp = false;
  // Finish TLS, read the request, and never answer.
  bool silent = false;
  // Finish TLS, read the request, and answer once ServerConnection::releaseAnswer is called.
  bool held = false;
  // When set, sent verbatim in place of everything below (malformed HTTP, for one).
  std::optional<std::string> raw{};
  int status = 101;
  std::string reason = "Switching Protocols";
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", kAccept}};
  // Sent right after the header's empty line (a page body, or the first frames).
  std::string behind{};

  // The standard answer plus "Sec-WebSocket-Extensions: permessage-deflate;
  // server_no_context_takeover; client_no_context_takeover".
  static HandshakeAnswer deflate();
  // A non-101 answer with a body and its Content-Length.
  static HandshakeAnswer failing(int status, std::string reason, std::string body);
};

// One step of a script.
struct Step {
  enum class Kind {
    Send,           // bytes: plaintext for the TLS stream (frames, or anything)
    Generate,       // count chunks from generate(i), streamed in batches
    CloseAlert,     // TLS close_notify (the TCP connection stays open)
    Renegotiate,    // a TLS 1.2 HelloRequest: the client answers with a hello from its read
    Fin,            // TCP FIN without a close alert
    CutRecord,      // bytes as one TLS record of which only the first half goes out, then FIN
    Reset,          // RST (SO_LINGER 0 and close); the connection is over
    Wait,           // pause for `wait`, still reading
    WaitFrames,     // until the client has sent `count` frames in all
    WaitClientEnd,  // until the client's side ended (close alert, EOF or error)
    StopReading,    // stop reading the socket (the client's writes back up)
    ResumeReading,
  };
  Kind kind = Kind::Send;
  std::string bytes{};
  std::chrono::milliseconds wait{0};
  size_t count = 0;
  std::function<std::string(size_t)> generate{};
};

// A WebSocket frame as the server sends it; every field may be set to a wrong value.
struct FrameShape {
  bool fin = true;
  bool rsv1 = false, rsv2 = false, rsv3 = false;
  uint8_t opcode = 1;
  std::string payload{};
  // A masking key makes a masked frame (which a client must refuse).
  std::optional<std::array<uint8_t, 4>> mask{};
  // Force the seven-bit length field (126 or 127 choose the longer forms even for short
  // payloads) and the length the header declares (independent of the payload's size).
  std::optional<uint8_t> length7{};
  std::optional<uint64_t> declaredLength{};
};

// The bytes of a frame.
std::string frameBytes(const FrameShape& f);
// Raw DEFLATE of data without the trailing 00 00 FF FF (RFC 7692), at the given level.
std::string deflateMessage(const std::string& data, int level = 6);
// Inflates a compressed message's joined payload; nullopt when it does not inflate.
std::optional<std::string> inflateMessage(const std::string& data);

// Steps that send.
Step raw(std::string bytes);
Step frame(const FrameShape& f);
Step text(std::string payload);
Step binary(std::string payload);
Step compressedText(const std::string& payload);  // RSV1 set, deflated
// A message of opcode split into the given parts: opcode, then continuations, FIN on the last.
Step fragmented(uint8_t opcode, const std::vector<std::string>& parts);
Step ping(std::string payload = "");
Step pong(std::string payload = "");
Step closeFrame(uint16_t code, const std::string& reason = "");
Step closePayload(std::string payload);  // a close frame with any payload (0 or 1 byte too)
Step generate(size_t count, std::function<std::string(size_t)> chunk);
// Transport events and pauses.
Step closeAlert();
Step renegotiate();  // TLS 1.2 only (ServerTls::maxVersion)
Step fin();
Step cutRecord(std::string plaintext = "\x81\x05hello");
Step reset();
Step wait(std::chrono::milliseconds d);
Step waitFrames(size_t total);
Step waitClientEnd();
Step stopReading();
Step resumeReading();

struct Session {
  HandshakeAnswer answer{};
  std::vector<Step> script{};
  // SO_RCVBUF for the accepted socket (0 leaves the system's), so a peer that stops
  // reading backs the client up sooner. Keep it well above the loopback MSS (64 KiB): with
  // less, the kernel never announces the reopened window and the client stalls for a long
  // time after reading resumes.
  int receiveBuffer = 0;
  // At most this many of the client's frames are kept for frames() and messages(); every
  // frame still counts for frameCount() and the waits, so a flood of millions of pongs can
  // be counted without holding them all.
  size_t keepFrames = SIZE_MAX;
};

// A frame as the client sent it.
struct RecordedFrame {
  bool fin = false, rsv1 = false, rsv2 = false, rsv3 = false;
  uint8_t opcode = 0;
  bool masked = false;
  std::array<uint8_t, 4> mask{};
  uint8_t length7 = 0;  // the seven-bit length field as sent
  std::string payload;  // unmasked
  std::string header;   // the header bytes as sent
};

// A data message assembled from recorded frames (control frames left out), inflated when
// its first frame had RSV1 set.
struct RecordedMessage {
  uint8_t opcode = 0;
  bool compressed = false;
  std::string data;
  bool inflated = true;  // false when a compressed message did not inflate
};

class ServerConnection {
 public:
  ~ServerConnection();

  // The upgrade request exactly as received (through the empty line); empty until then.
  std::string request() const;
  bool waitRequest(std::chrono::milliseconds timeout = 5s) const;

  std::vector<RecordedFrame> frames() const;
  std::vector<RecordedMessage> messages() const;
  size_t frameCount() const;
  // Waits until at least n frames have been recorded in all.
  bool waitFrames(size_t n, std::chrono::milliseconds timeout = 5s) const;

  // The client's side ended: a TLS close alert, TCP EOF, or a transport error.
  bool waitClientEnd(std::chrono::milliseconds timeout = 5s) const;
  bool gotCloseAlert() const;
  bool sawEof() const;
  std::string error() const;     // the first transport or TLS failure on the server's side
  size_t receivedBytes() const;  // every byte the client sent, TLS records and all
  // Waits until every step given so far has been played and the client's side of the
  // connection has acknowledged every byte sent (it holds them; its program may not have read
  // them yet).
  bool waitTaken(std::chrono::milliseconds timeout = 5s) const;
  // After a stopReading step: waits until bytes from the client wait unread in the socket.
  bool waitUnread(std::chrono::milliseconds timeout = 5s) const;

  // Sends the answer of a HandshakeAnswer::held session (at once if the request is in, else
  // as soon as it is).
  void releaseAnswer();

  // Appends steps to the script while the connection runs.
  void send(std::vector<Step> steps);
  // Waits until every step given so far has been played.
  bool waitScriptDone(std::chrono::milliseconds timeout = 5s) const;

  struct State;  // the connection's thread and its recorded state

 private:
  friend class ScriptedServer;
  explicit ServerConnection(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// What the server offers in the TLS handshake, for tests of what the client accepts.
struct ServerTls {
  Cert cert = Cert::Good;
  // Protocol versions as OpenSSL numbers them (TLS1_VERSION ... TLS1_3_VERSION); 0 leaves
  // OpenSSL's default.
  int minVersion = 0;
  int maxVersion = 0;
  // The suites of TLS 1.2 and before, in OpenSSL's syntax; empty: OpenSSL's DEFAULT. The
  // security level is 1 unless the list says otherwise: TLS 1.0 and 1.1, anonymous and
  // unencrypted suites need "@SECLEVEL=0" in it.
  std::string cipherList{};
};

// The server's context for tls, made the same whatever the TLS configuration in force says:
// versions, suites (TLS 1.3's too), groups, signature algorithms, security level, options
// (renegotiation allowed) and the certificate are all set after the configuration has been
// applied. Throws with OpenSSL's text when this OpenSSL cannot make it.
net::SslCtxPtr makeServerContext(const ServerTls& tls);
// Offers every named group this OpenSSL has; false when it has none of them.
bool setEveryGroup(SSL_CTX* ctx);

class ScriptedServer {
 public:
  explicit ScriptedServer(Session first = {}, Cert cert = Cert::Good);
  ScriptedServer(Session first, const ServerTls& tls);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint16_t port() const { return port_; }
  // Adds the session for the next connection that has none yet.
  void addSession(Session s);

  // The i-th accepted connection (from 0), waiting up to timeout for it; throws when it
  // does not come.
  ServerConnection& connection(size_t i, std::chrono::milliseconds timeout = 5s);
  size_t acceptedCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace testsupport
