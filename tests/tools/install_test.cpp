// cmake --install puts the binary, the desktop entry and the icons under the usual prefixes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/test_client/server_process.h"

#include "tests/support/read_file.h"

namespace servertest {
namespace {

using testsupport::readFile;

TEST(Install, BinaryDesktopEntryAndIconsUnderThePrefix) {
  const std::string prefix = makeTempDir();
  ASSERT_EQ(runShell("cmake --install '" TESK_BUILD_DIR "' --prefix '" + prefix + "' >/dev/null"),
            0);
  struct stat st {};
  ASSERT_EQ(stat((prefix + "/bin/tesk-chat").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  const std::string entry = readFile(prefix + "/share/applications/tesk-chat.desktop");
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
  for (const char* line : {"\nType=Application\n", "\nName=orvik's tesk chat reader\n",
                           "\nExec=tesk-chat\n", "\nIcon=tesk-chat\n", "\nTerminal=false\n"})
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  // The desktop's own checker takes it as it stands.
  EXPECT_EQ(
      runShell("desktop-file-validate '" + prefix + "/share/applications/tesk-chat.desktop' >&2"),
      0);

  const std::string svg = readFile(prefix + "/share/icons/hicolor/scalable/apps/tesk-chat.svg");
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  for (const char* size : {"48x48", "256x256"}) {
    const std::string png =
        readFile(prefix + "/share/icons/hicolor/" + size + "/apps/tesk-chat.png");
    ASSERT_GE(png.size(), 24u) << size;
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << size;
    // The IHDR width, big-endian, matches the folder's size.
    const uint32_t width = (uint8_t(png[16]) << 24) | (uint8_t(png[17]) << 16) |
                           (uint8_t(png[18]) << 8) | uint8_t(png[19]);
    EXPECT_EQ(std::to_string(width) + "x" + std::to_string(width), size);
  }
  // The development server is not part of an installation.
  EXPECT_NE(stat((prefix + "/bin/tesk-chat-server").c_str(), &st), 0);
  runShell("rm -rf '" + prefix + "'");
}

}  // namespace
}  // namespace servertest
