// Pasting into the entry of the real program, in a real window under Xvfb: a paste of mixed
// scripts (Latin, Cyrillic, CJK, Arabic, emoji and flags, with spaces) through the clipboard,
// then typing into the entry that holds it.
//
//   shown   from the Ctrl+V key press to the first screen on which the entry shows the pasted
//           text across its width (read off Xvfb's mapped screen, every 2 ms)
//   key     from a key press to the first screen on which the entry's text has changed, for
//           each of five keys typed after the paste (median and worst); the same five into
//           an empty entry give what the key presses themselves cost (xdotool's start-up)
//
//   window_paste_bench [CLIENT...]   default: this build's tesk-chat; an older build's binary
//                                    may be given beside it.
//   PASTE_MIB=1,8 sets the sizes in MiB; PASTE_RUNS=3 the runs of each.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/window/real_window.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace std::chrono_literals;
using windowbench::Box;
using windowbench::Clock;
using windowbench::median;
using windowbench::Screen;
using windowbench::seconds;

constexpr uint32_t kBackground = 0x1E1E1E;
constexpr uint32_t kInput = 0x303030;
constexpr uint32_t kFocus = 0x3080D0;

std::string mixedScripts(size_t bytes) {
  const std::string unit =
      "plain words \u0436\u0438\u0437\u043d\u044c \u6f22\u5b57\u304b\u306a "
      "\u0639\u0631\u0628\u064a \U0001F600\U0001F1EB\U0001F1F7 ";
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

// The columns of the entry that hold text: any pixel that is not the field's own.
int inkColumns(const Screen& s, const Box& b) {
  int columns = 0;
  for (int x = b.left; x < b.right - 30; ++x) {
    for (int y = b.top; y < b.bottom; ++y) {
      const uint32_t c = s.at(x, y);
      if (c != kInput && c != kFocus && c != kBackground) {
        ++columns;
        break;
      }
    }
  }
  return columns;
}

int xdo(const std::string& display, const std::string& args) {
  return guitest::run(display, "xdotool " + args);
}

// Types five keys, one at a time once the entry is still; the time from each press to the
// entry's text changing (more pixels than the cursor's blink changes).
std::vector<double> typeFive(const std::string& display, const Screen& s, const Box& b) {
  std::vector<double> out;
  for (int k = 0; k < 5; ++k) {
    std::this_thread::sleep_for(300ms);
    const std::vector<uint32_t> before = windowbench::entryPixels(s, b);
    const auto pressed = Clock::now();
    if (xdo(display, "key W") != 0) break;
    const auto until = pressed + 120s;
    while (Clock::now() < until &&
           windowbench::changedPixels(before, windowbench::entryPixels(s, b)) < 40) {
      std::this_thread::sleep_for(1ms);
    }
    out.push_back(seconds(Clock::now() - pressed));
  }
  return out;
}

struct Run {
  bool ok = false;
  double shown = 0;
  std::vector<double> keysEmpty, keysAfter;
};

Run pasteOnce(const std::string& client, const std::string& text) {
  using namespace testsupport;
  Run r;
  windowbench::RealRun run(client, {.script = {waitFrames(1)}}, 1s);
  if (!run.ok()) return r;
  const Screen screen(run.xvfb());
  const Box box = windowbench::findEntry(screen);
  if (!box.ok()) {
    std::fprintf(stderr, "the entry was not found on the screen\n");
    return r;
  }
  if (!guitest::setSelection(run.xvfb().display(), "clipboard", text) ||
      xdo(run.xvfb().display(), "key Tab") != 0) {
    return r;
  }
  r.keysEmpty = typeFive(run.xvfb().display(), screen, box);
  if (xdo(run.xvfb().display(), "key ctrl+a BackSpace") != 0) return r;
  std::this_thread::sleep_for(500ms);
  const auto pressed = Clock::now();
  if (xdo(run.xvfb().display(), "key ctrl+v") != 0) return r;
  const int wide = (box.right - 30 - box.left) / 2;
  const auto until = pressed + 300s;
  while (Clock::now() < until && inkColumns(screen, box) < wide) std::this_thread::sleep_for(2ms);
  r.shown = seconds(Clock::now() - pressed);
  r.keysAfter = typeFive(run.xvfb().display(), screen, box);
  r.ok = run.child().stop() == 0;
  return r;
}

std::vector<double> sizesMiB() {
  std::vector<double> out;
  for (const std::string& part : windowbench::envList("PASTE_MIB", "1,8"))
    out.push_back(std::atof(part.c_str()));
  return out;
}

double worst(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> clients =
      windowbench::startBenchmark(argc, argv, TESK_CHAT_BINARY);
  if (clients.empty()) return 1;
  const int runs = static_cast<int>(windowbench::envCount("PASTE_RUNS", 3));
  std::printf("nproc %u; median of %d runs; times in s\n", std::thread::hardware_concurrency(),
              runs);
  std::printf("%-40s %7s %8s %10s %10s %10s %10s\n", "client", "MiB", "shown", "key empty", "worst",
              "key after", "worst");
  for (double mib : sizesMiB()) {
    const std::string text = mixedScripts(static_cast<size_t>(mib * (1 << 20)));
    for (const std::string& client : clients) {
      std::vector<double> shown, empty, after, emptyWorst, afterWorst;
      for (int i = 0; i < runs; ++i) {
        Run r = pasteOnce(client, text);
        if (!r.ok) {
          std::fprintf(stderr, "%s: a run failed\n", client.c_str());
          continue;
        }
        shown.push_back(r.shown);
        empty.push_back(median(r.keysEmpty));
        emptyWorst.push_back(worst(r.keysEmpty));
        after.push_back(median(r.keysAfter));
        afterWorst.push_back(worst(r.keysAfter));
      }
      std::printf("%-40s %7.1f %8.3f %10.3f %10.3f %10.3f %10.3f\n", client.c_str(), mib,
                  median(shown), median(empty), worst(emptyWorst), median(after),
                  worst(afterWorst));
      std::fflush(stdout);
    }
  }
  return 0;
}
