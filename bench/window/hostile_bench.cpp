// The real program and one hostile message (hostile_lines.h) in a real window under Xvfb:
// the scripted server sends one chat message whose body is a single line of a kind and size,
// and for each cell of contents x sizes this reports, as the median of HOSTILE_RUNS runs
// (3), each figure beside its budget, a miss marked with "!":
//
//   drawn    from the server's last byte written to the log's last change on the screen, once
//            the client has drawn a frame with the whole line wrapped and the log has then
//            been still for half a second (the line's last row drawn at the end of the view),
//            in s; budget one frame (16 ms) + 0.05 s per MB of ASCII, 0.25 s per MB of any
//            other content
//   key      the worst time from a key press (Shift+W, through XTest) to the entry's text
//            changing on the screen: "during" over keys pressed one after another from the
//            message's arrival until the line is drawn, "after" over five keys once it is; in
//            ms, budget 50
//   page     the worst frame of the log while Page Up takes the view from the end to the top
//            of the line and Page Down back to the end, in ms, as the client reports its frames
//            (TESK_FRAME_LOG); budget 16. A line of more than HOSTILE_PAGE_S (2) seconds of
//            pages at one page a frame is paged through faster, several pages a frame, so that
//            it still takes that long each way; the pages column says how many Page Ups it took
//   RSS+     resident memory after the line is drawn and paged through, beyond that at start
//            and the line's own bytes, in MiB; budget 4 bytes per byte of the line + 16 MiB;
//   anon+    of it, what is not the pages of files mapped (the fonts' glyphs read) nor shared
//            memory (the window's image in the X server's), in MiB
//   TERM     the longest of the runs from SIGTERM to the process's end, in s, and the worst
//            exit status; budget 2 s and status 0. The runs send it at moments spread over
//            laying the line out and drawing it: 50 ms after the message arrived, and at a
//            half and at nine tenths of the cell's median time to drawn
//
//   window_hostile_bench [CLIENT...]   default: this build's tesk-chat; an older build's
//                                      binary beside it to compare (the clients take turns).
//   HOSTILE_KINDS=ascii,emoji,...  HOSTILE_SIZES=10000,100000,...  (defaults: the whole
//   table: every kind at 10 KB, 100 KB, 1 MB and 10 MB, ASCII and CJK at 30 MB too);
//   HOSTILE_RUNS=3; HOSTILE_LIMIT=60 the seconds a cell may take to be drawn before it counts
//   as frozen.
//
// The slices of the UI thread are measured in process by window_hostile_probe.

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/window/hostile_lines.h"
#include "bench/window/real_window.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace std::chrono_literals;
using windowbench::Clock;
using windowbench::FrameLog;
using windowbench::seconds;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string jsonEscaped(const std::string& body) {
  std::string out;
  out.reserve(body.size() + 16);
  for (char ch : body) {
    switch (ch) {
      case '\f':
        out += "\\f";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

std::string messageFrame(const std::string& body) {
  return testsupport::frameBytes(
      {.payload =
           R"({"type":"message","message":{"id":"1","time":"2024-05-01T12:30:45Z","body":")" +
           jsonEscaped(body) + R"("}})"});
}

struct Budget {
  double drawn = 0;  // s
  double rssMiB = 0;
  static constexpr double kKeyMs = 50, kPageMs = 16, kTermS = 2;
};

Budget budgetOf(const std::string& kind, size_t bytes) {
  const double mb = static_cast<double>(bytes) / 1e6;
  return {.drawn = 0.016 + mb * (kind == "ascii" ? 0.05 : 0.25),
          .rssMiB = 4.0 * static_cast<double>(bytes) / (1 << 20) + 16};
}

struct Run {
  bool ok = false;
  double drawn = -1;  // -1: not drawn within the limit
  double keyDuring = 0, keyAfter = 0;
  double page = 0;
  size_t pages = 0;
  double rssBeyond = 0;
  double anonBeyond = 0;  // of it, what is not the pages of files mapped (the fonts)
};

// Presses a key and waits for the entry to show it; the time in ms (limit's when it never did).
double typeOne(windowbench::Keyboard& keys, const windowbench::Screen& screen,
               const windowbench::Box& entry, std::chrono::milliseconds limit) {
  const std::vector<uint32_t> before = windowbench::entryPixels(screen, entry);
  const Clock::time_point pressed = Clock::now();
  if (!keys.press(XK_w, true)) return ms(limit);
  if (!windowbench::waitEntryChange(screen, entry, before, limit)) return ms(limit);
  return ms(Clock::now() - pressed);
}

// The worst cost of the frames that started at or after from.
double worstFrameSince(FrameLog& frames, Clock::time_point from) {
  double worst = 0;
  for (const FrameLog::Frame& f : frames.read()) {
    if (f.start >= from) worst = std::max(worst, f.costMs);
  }
  return worst;
}

// Presses key until a frame drawn since the first press shows reached; at one page a frame
// (each press waits for the frame it brings) when pages of them fit in pagingTime, else evenly
// spaced so that they take pagingTime. The presses it took, 0 when reached never came.
size_t pageUntil(windowbench::Keyboard& keys, FrameLog& frames, unsigned long key, size_t pages,
                 std::chrono::milliseconds pagingTime, std::chrono::seconds limit,
                 const std::function<bool(const FrameLog::Frame&)>& reached) {
  const auto oneFrame = std::chrono::microseconds(16'700);
  const auto pace = std::chrono::duration_cast<std::chrono::microseconds>(pagingTime) /
                    std::max<size_t>(1, pages);
  const bool eachDrawn = pace >= oneFrame;
  const size_t before = frames.read().size();
  size_t presses = 0;
  for (const auto until = Clock::now() + limit; Clock::now() < until;) {
    const Clock::time_point pressed = Clock::now();
    const size_t drawn = frames.read().size();
    if (!keys.press(key)) return 0;
    ++presses;
    for (;;) {
      const std::vector<FrameLog::Frame>& all = frames.read();
      if (all.size() > before && reached(all.back())) return presses;
      const auto waited = Clock::now() - pressed;
      if (eachDrawn ? all.size() > drawn || waited > 1s : waited >= pace) break;
      std::this_thread::sleep_for(200us);
    }
  }
  return 0;
}

Run runOnce(const std::string& client, const std::string& frame, const std::string& kind,
            size_t lineBytes, std::chrono::seconds limit, std::chrono::milliseconds pagingTime) {
  using namespace testsupport;
  Run r;
  FrameLog frames;
  windowbench::RealRun run(client, {.script = {waitFrames(1)}}, 500ms,
                           {{"TESK_FRAME_LOG", frames.path()}});
  if (!run.ok()) return r;
  const windowbench::Screen screen(run.xvfb());
  // The window may still be taking its place when the screen first stands still.
  windowbench::Box entry = windowbench::findEntry(screen);
  for (const auto until = Clock::now() + 3s; !entry.ok() && Clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    entry = windowbench::findEntry(screen);
  }
  windowbench::Keyboard keys(run.xvfb().display());
  if (!entry.ok() || !keys.ok()) {
    std::fprintf(stderr, "%s: %s\n", client.c_str(),
                 entry.ok() ? "no XTest on the display" : "the entry was not found on the screen");
    return r;
  }
  // Only the log counts as the window changing: the entry's cursor blinks once it has the focus,
  // which it gets as a user gives it, with Tab.
  run.watch().watchRows(entry.windowTop, entry.top - 4);
  if (!keys.press(XK_Tab)) return r;
  std::this_thread::sleep_for(300ms);
  const std::vector<FrameLog::Frame>& start = frames.read();
  const uint64_t rowsBefore = start.empty() ? 0 : start.back().rows;
  const double rss0 = run.child().residentMiB();
  const double anon0 = run.child().anonymousMiB();

  ServerConnection& c = run.server().connection(0);
  c.send({raw(frame)});
  if (!c.waitScriptDone(120s)) return r;
  const Clock::time_point arrival = Clock::now();
  // Whether the client has drawn a frame with the line in it and all of its rows found.
  auto wrapped = [&] {
    const std::vector<FrameLog::Frame>& all = frames.read();
    return std::any_of(all.rbegin(), all.rend(), [&](const FrameLog::Frame& f) {
      return f.start > arrival && f.rows > rowsBefore && !f.wrapping;
    });
  };
  // Keys one after another while the line is laid out: the first as it arrives.
  constexpr auto kKeyLimit = std::chrono::milliseconds(5000);
  while (!wrapped() && Clock::now() < arrival + limit) {
    r.keyDuring = std::max(r.keyDuring, typeOne(keys, screen, entry, kKeyLimit));
    std::this_thread::sleep_for(20ms);
  }
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(arrival + limit - Clock::now() + 1s);
  if (!wrapped() || !run.watch().waitStill(500ms, left) || run.watch().lastChange() <= arrival) {
    r.ok = true;  // not drawn within the limit
    return r;
  }
  r.drawn = seconds(run.watch().lastChange() - arrival);
  for (int k = 0; k < 5; ++k) {
    std::this_thread::sleep_for(100ms);
    r.keyAfter = std::max(r.keyAfter, typeOne(keys, screen, entry, kKeyLimit));
  }

  // Up from the end to the top, then down to the end again.
  const FrameLog::Frame atEnd = frames.read().back();
  const uint64_t pageRows = std::max<uint64_t>(1, atEnd.viewRows - 1);
  const size_t pages = static_cast<size_t>(atEnd.topRow / pageRows) + 1;
  const Clock::time_point pagingFrom = Clock::now();
  size_t down = 1;
  if (atEnd.topRow > 0) {  // else the line is all in view
    r.pages = pageUntil(keys, frames, XK_Prior, pages, pagingTime, limit,
                        [](const FrameLog::Frame& f) { return f.topRow == 0; });
    down = pageUntil(keys, frames, XK_Next, pages, pagingTime, limit,
                     [](const FrameLog::Frame& f) { return f.topRow + f.viewRows + 1 >= f.rows; });
    run.watch().waitStill(300ms, 10s);
  }
  r.page = worstFrameSince(frames, pagingFrom);
  if ((atEnd.topRow > 0 && r.pages == 0) || down == 0) {
    std::fprintf(stderr, "%s: %s %zu: paging did not reach the %s\n", client.c_str(), kind.c_str(),
                 lineBytes, r.pages == 0 ? "top" : "end");
    r.page = -1;
  }
  const double lineMiB = static_cast<double>(lineBytes) / (1 << 20);
  r.rssBeyond = run.child().residentMiB() - rss0 - lineMiB;
  r.anonBeyond = run.child().anonymousMiB() - anon0 - lineMiB;
  r.ok = windowbench::stoppedCleanly(run, client);
  return r;
}

struct Term {
  bool ok = false;
  double seconds = -1;
  int status = -1;
};

// SIGTERM after the message arrived.
Term termOnce(const std::string& client, const std::string& frame, Clock::duration after) {
  using namespace testsupport;
  Term t;
  windowbench::RealRun run(client, {.script = {waitFrames(1)}}, 500ms);
  if (!run.ok()) return t;
  ServerConnection& c = run.server().connection(0);
  c.send({raw(frame)});
  if (!c.waitScriptDone(120s)) return t;
  std::this_thread::sleep_for(after);
  const Clock::time_point t0 = Clock::now();
  t.status = run.child().stop();
  t.seconds = seconds(Clock::now() - t0);
  t.ok = true;
  return t;
}

// "figure(budget)" with "!" after a figure over its budget; width wide.
std::string withBudget(double figure, double budget, const char* format, bool missed) {
  char text[64];
  std::snprintf(text, sizeof text, format, figure);
  std::string out = text;
  if (missed) out += "!";
  std::snprintf(text, sizeof text, format, budget);
  return out + "(" + text + ")";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> clients =
      windowbench::startBenchmark(argc, argv, TESK_CHAT_BINARY);
  if (clients.empty()) return 1;
  std::string allKinds;
  for (std::string_view k : windowbench::hostileKinds()) allKinds += std::string(k) + ",";
  const std::vector<std::string> kinds = windowbench::envList("HOSTILE_KINDS", allKinds);
  const std::vector<std::string> sizes =
      windowbench::envList("HOSTILE_SIZES", "10000,100000,1000000,10000000,30000000");
  const auto limit = std::chrono::seconds(windowbench::envCount("HOSTILE_LIMIT", 60));
  const int runs = static_cast<int>(windowbench::envCount("HOSTILE_RUNS", 3));
  const auto pagingTime = std::chrono::milliseconds(static_cast<long>(
      1000 *
      std::atof(std::getenv("HOSTILE_PAGE_S") != nullptr ? std::getenv("HOSTILE_PAGE_S") : "2")));
  std::printf(
      "nproc %u; median of %d runs a cell (TERM: the longest, and the worst status); each figure "
      "(budget), '!' a miss\ndrawn in s; key (during the layout, after it) and page (worst frame "
      "paging through the line) in ms; RSS+ and anon+ in MiB; TERM in s\n",
      std::thread::hardware_concurrency(), runs);
  std::printf("%-9s %9s %-18s %-15s %-12s %-12s %-12s %7s %-16s %6s %-11s %6s\n", "kind", "bytes",
              "client", "drawn", "key during", "key after", "page", "pages", "RSS+", "anon+",
              "TERM", "status");
  int misses = 0;
  for (const std::string& kind : kinds) {
    for (const std::string& sizeText : sizes) {
      const size_t bytes = std::strtoull(sizeText.c_str(), nullptr, 10);
      // 30 MB is a size for plain text only.
      if (bytes > 10'000'000 && kind != "ascii" && kind != "cjk") continue;
      const std::string line = windowbench::hostileLine(kind, bytes);
      const std::string frame = messageFrame(line);
      const Budget budget = budgetOf(kind, bytes);
      auto drawnRuns = windowbench::takeTurns(clients, runs, [&](const std::string& client, int) {
        return runOnce(client, frame, kind, line.size(), limit, pagingTime);
      });
      // The moments of the signal, from the first client's median time to drawn.
      const double drawnFirst =
          std::max(0.0, windowbench::medianOf(drawnRuns.front(), &Run::drawn));
      auto termRuns =
          windowbench::takeTurns(clients, runs, [&](const std::string& client, int round) {
            const double share = round % 3 == 1 ? 0.5 : 0.9;
            const Clock::duration after =
                round % 3 == 0 ? Clock::duration(50ms)
                               : std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(drawnFirst * share));
            return termOnce(client, frame, after);
          });
      for (size_t k = 0; k < clients.size(); ++k) {
        const std::vector<Run>& rs = drawnRuns[k];
        const std::vector<Term>& ts = termRuns[k];
        const bool frozen = rs.empty() || std::any_of(rs.begin(), rs.end(),
                                                      [](const Run& r) { return r.drawn < 0; });
        const double drawn = windowbench::medianOf(rs, &Run::drawn);
        const double during = windowbench::medianOf(rs, &Run::keyDuring);
        const double after = windowbench::medianOf(rs, &Run::keyAfter);
        const double page = windowbench::medianOf(rs, &Run::page);
        const double pages =
            windowbench::medianOf(rs, [](const Run& r) { return static_cast<double>(r.pages); });
        const double rss = windowbench::medianOf(rs, &Run::rssBeyond);
        const double anon = windowbench::medianOf(rs, &Run::anonBeyond);
        double term = ts.empty() ? -1 : 0;
        int status = ts.empty() ? -1 : 0;
        for (const Term& t : ts) {
          term = std::max(term, t.seconds);
          if (t.status != 0) status = t.status;
        }
        std::string drawnText;
        if (frozen) {
          drawnText = ">" + std::to_string(limit.count()) + "s!";
        } else {
          drawnText = withBudget(drawn, budget.drawn, "%.3f", drawn > budget.drawn);
        }
        const bool pageMissed = page < 0 || page > Budget::kPageMs;
        const bool termMissed = term < 0 || term > Budget::kTermS;
        misses += frozen || drawn > budget.drawn;
        misses += during > Budget::kKeyMs;
        misses += after > Budget::kKeyMs;
        misses += pageMissed;
        misses += rss > budget.rssMiB;
        misses += termMissed || status != 0;
        std::string client = clients[k];
        if (client.size() > 18) client = "..." + client.substr(client.size() - 15);
        std::printf("%-9s %9zu %-18s %-15s %-12s %-12s %-12s %7.0f %-16s %6.1f %-11s %5d%s\n",
                    kind.c_str(), bytes, client.c_str(), drawnText.c_str(),
                    withBudget(during, Budget::kKeyMs, "%.0f", during > Budget::kKeyMs).c_str(),
                    withBudget(after, Budget::kKeyMs, "%.0f", after > Budget::kKeyMs).c_str(),
                    withBudget(page, Budget::kPageMs, "%.1f", pageMissed).c_str(), pages,
                    withBudget(rss, budget.rssMiB, "%.1f", rss > budget.rssMiB).c_str(), anon,
                    withBudget(term, Budget::kTermS, "%.3f", termMissed).c_str(), status,
                    status != 0 ? "!" : "");
        if (rs.size() < static_cast<size_t>(runs))
          std::printf("          (%zu of %d runs came out; see above)\n", rs.size(), runs);
        std::fflush(stdout);
      }
    }
  }
  std::printf("misses: %d\n", misses);
  return 0;
}
