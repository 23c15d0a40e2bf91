#pragma once

// The reader task on a thread of its own, started as main starts it, with every piece it
// hands over and the thread each came from. The thread is detached, as in the program. Once
// the reader has ended, the destructor waits until that thread has let go of everything it
// held: a test process that exits while the thread is still being torn down would find the
// TLS library's state for it neither held nor freed.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chat/conn.h"
#include "chat/reader.h"

namespace testsupport {

class BackgroundReader {
 public:
  using Pieces = std::vector<std::string>;

  explicit BackgroundReader(chat::Conn& conn) : seen_(std::make_shared<Seen>()) {
    auto gone = std::make_shared<Gone>(seen_);
    chat::startReader(conn, [seen = seen_, gone](std::string_view piece) {
      std::lock_guard<std::mutex> lock(seen->mu);
      seen->ended = piece.starts_with("read error: ");
      seen->pieces.emplace_back(piece);
      seen->threads.push_back(std::this_thread::get_id());
      seen->cv.notify_all();
    });
  }

  ~BackgroundReader() {
    std::unique_lock<std::mutex> lock(seen_->mu);
    if (seen_->ended)
      seen_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen_->gone; });
  }

  BackgroundReader(const BackgroundReader&) = delete;
  BackgroundReader& operator=(const BackgroundReader&) = delete;

  // Waits for the reader's last line ("read error: ..."); false if it has not come in time.
  bool waitEnd(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(seen_->mu);
    return seen_->cv.wait_for(lock, limit, [&] { return seen_->ended; });
  }

  Pieces pieces() const {
    std::lock_guard<std::mutex> lock(seen_->mu);
    return seen_->pieces;
  }

  std::vector<std::thread::id> threads() const {
    std::lock_guard<std::mutex> lock(seen_->mu);
    return seen_->threads;
  }

 private:
  // Shared with the detached thread, which may outlive the test by a moment.
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    Pieces pieces;
    std::vector<std::thread::id> threads;
    bool ended = false;
    bool gone = false;  // the thread has dropped its appender, its last step
  };
  // Held only by the thread's appender: destroyed when the thread lets go of it.
  struct Gone {
    explicit Gone(std::shared_ptr<Seen> s) : seen(std::move(s)) {}
    ~Gone() {
      std::lock_guard<std::mutex> lock(seen->mu);
      seen->gone = true;
      seen->cv.notify_all();
    }
    std::shared_ptr<Seen> seen;
  };
  std::shared_ptr<Seen> seen_;
};

}  // namespace testsupport
