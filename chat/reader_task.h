#pragma once

// The reader task: the one background task that receives from the chat server and hands
// every message's text to the log. Only what the start-up needs: no net types.

#include <functional>
#include <string_view>

#include "chat/conn.h"
#include "chat/log_piece.h"

namespace chat {

// Hands one piece of log text to the UI thread without waiting (appendLogSafely bound to the
// application, the scroll view and the log label). The piece is only borrowed for the call:
// the appender copies what it keeps, so the reader can build pieces in a buffer of its own.
// Beside its text the piece says which of its lines continue a piece (chat/log_piece.h).
using LogAppender = std::function<void(const LogPiece& piece)>;

// How the reader hands its log pieces over: each by itself, or joined, once for every read of
// the transport (the pieces of all the messages it brought, in order; the "read error: " line
// always goes by itself, last). The window takes them once a read: a hand-off to the UI thread
// costs the reader more than the line does.
enum class HandOff { EachPiece, EachRead };

// Told of each single message (kind "message") once its line has been given to the appender
// (joined pieces may still wait for the end of their read): the line without its newline,
// borrowed for the call as a piece is. A batch ("messages"), error replies, undecodable or
// binary messages and the reader's last line tell it nothing.
using MessageNotice = std::function<void(std::string_view line)>;

// Reads messages from conn until the first read failure, handing the log pieces to appendLog;
// the last piece is the "read error: " line.
void runReader(Conn& conn, const LogAppender& appendLog, HandOff handOff = HandOff::EachPiece,
               const MessageNotice& onMessage = {});

// Starts runReader on a thread of its own, which nobody joins.
void startReader(Conn& conn, LogAppender appendLog, HandOff handOff = HandOff::EachPiece,
                 MessageNotice onMessage = {});

}  // namespace chat
