#pragma once

// Lays out the client's frames (RFC 6455 section 5.2, always masked) in the connection's one
// write buffer: 14 bytes of room for the header followed by 4096 bytes of payload. The
// payload is copied behind the room and the header is written right before it, so a frame
// is one contiguous span and goes to the transport in one write.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "net/ws/ws_frame.h"

namespace net::ws {

constexpr size_t kMaxFramePayload = 4096;
constexpr size_t kWriteBufferSize = kMaxHeaderSize + kMaxFramePayload;  // 4110

using WriteBuffer = std::array<uint8_t, kWriteBufferSize>;

// Copies payload (at most kMaxFramePayload bytes) into buf, masks it with key, writes the
// header before it and returns the frame's bytes, a span into buf. A control frame must be
// final and carry at most kMaxControlFramePayload bytes (RFC 6455 section 5.5). Both bounds
// are preconditions, checked by assertions.
std::span<const uint8_t> layOutFrame(WriteBuffer& buf, bool fin, bool rsv1, uint8_t opcode,
                                     std::span<const uint8_t> payload, const MaskKey& key);

}  // namespace net::ws
