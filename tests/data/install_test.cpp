// cmake --install puts the stripped binary, the desktop entry, the AppStream metadata and every
// size of the icon under the prefix; cpack -G DEB packs the same under /usr with the
// dependencies that the program needs at run time.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tests/support/read_file.h"
#include "tests/support/test_client/server_process.h"

namespace servertest {
namespace {

using testsupport::readFile;

// What a shell command writes on standard output, and its exit status.
std::string shellOutput(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int st = pclose(p);
  if (status != nullptr) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

bool have(const std::string& program) {
  return runShell("command -v " + program + " >/dev/null 2>&1") == 0;
}

// A binary without a symbol table or debug sections.
void expectStripped(const std::string& path) {
  int status = -1;
  std::string sections = shellOutput("readelf -S '" + path + "'", &status);
  ASSERT_EQ(status, 0) << path;
  EXPECT_EQ(sections.find(".symtab"), std::string::npos) << path << " keeps its symbols";
  EXPECT_EQ(sections.find(".debug_"), std::string::npos) << path << " keeps debug information";
}

// The width and height in a PNG's header.
std::pair<uint32_t, uint32_t> pngSize(const std::string& png) {
  if (png.size() < 24 || png.substr(0, 8) != "\x89PNG\r\n\x1a\n") return {0, 0};
  auto word = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  return {word(16), word(20)};
}

TEST(Install, StrippedBinaryDesktopEntryMetadataAndEveryIconSize) {
  const std::string prefix = makeTempDir();
  ASSERT_EQ(runShell("cmake --install '" TESK_BUILD_DIR "' --prefix '" + prefix + "' >/dev/null"),
            0);
  struct stat st {};
  ASSERT_EQ(stat((prefix + "/bin/tesk-chat").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  expectStripped(prefix + "/bin/tesk-chat");

  const std::string entry = readFile(prefix + "/share/applications/tesk-chat.desktop");
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
  for (const char* line : {"\nType=Application\n", "\nName=orvik's tesk chat reader\n",
                           "\nExec=tesk-chat\n", "\nIcon=tesk-chat\n", "\nTerminal=false\n"})
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  // The desktop's own checkers take the entry and the metadata as they stand. One that is not
  // installed skips the test at its end, after every other check.
  std::string missing;
  if (have("desktop-file-validate")) {
    EXPECT_EQ(
        runShell("desktop-file-validate '" + prefix + "/share/applications/tesk-chat.desktop' >&2"),
        0);
  } else {
    missing += "desktop-file-validate (Debian package desktop-file-utils)";
  }
  if (have("appstreamcli")) {
    int status = -1;
    // Its report is read in English, whatever the locale of the test.
    const std::string validate =
        "LC_ALL=C.UTF-8 LANGUAGE= appstreamcli validate --no-net --no-color";
    std::string report =
        shellOutput(validate + " '" + prefix + "'/share/metainfo/*.metainfo.xml 2>&1", &status);
    EXPECT_EQ(status, 0) << report;
    EXPECT_NE(report.find("Validation was successful"), std::string::npos) << report;
    EXPECT_EQ(report.find("W:"), std::string::npos) << report;
    EXPECT_EQ(report.find("E:"), std::string::npos) << report;
  } else {
    missing +=
        (missing.empty() ? "" : ", ") + std::string("appstreamcli (Debian package appstream)");
  }

  const std::string svg = readFile(prefix + "/share/icons/hicolor/scalable/apps/tesk-chat.svg");
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  for (uint32_t size : {TESK_ICON_SIZES}) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    const std::string png =
        readFile(prefix + "/share/icons/hicolor/" + folder + "/apps/tesk-chat.png");
    EXPECT_EQ(pngSize(png), std::make_pair(size, size)) << folder;
  }
  // The development server is not part of an installation.
  EXPECT_NE(stat((prefix + "/bin/tesk-chat-server").c_str(), &st), 0);
  runShell("rm -rf '" + prefix + "'");
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
}

TEST(Install, DebianPackageDependsOnWhatTheProgramLoadsAtRunTime) {
  if (!have("dpkg-deb") || !have("dpkg-shlibdeps"))
    GTEST_SKIP() << "no dpkg-deb or dpkg-shlibdeps (Debian package dpkg-dev)";
  const std::string dir = makeTempDir();
  ASSERT_EQ(runShell("cd '" TESK_BUILD_DIR "' && cpack -G DEB -B '" + dir + "' >'" + dir +
                     "/cpack.log' 2>&1"),
            0)
      << readFile(dir + "/cpack.log");
  const std::string deb = shellOutput("ls '" + dir + "'/tesk-chat_*.deb");
  ASSERT_FALSE(deb.empty()) << "no tesk-chat_*.deb";
  const std::string path = deb.substr(0, deb.find('\n'));

  const std::string depends = shellOutput("dpkg-deb -f '" + path + "' Depends");
  // What shlibdeps finds, and what it cannot see: Qt's platform plugin, the fonts and the
  // system's trusted roots.
  for (const char* package :
       {"libqt6widgets6", "libssl3", "qt6-qpa-plugins", "fonts-noto-core", "fonts-noto-color-emoji",
        "fonts-wqy-microhei", "fonts-dejavu-core", "ca-certificates"})
    EXPECT_NE(depends.find(package), std::string::npos) << package << " not in " << depends;
  // The package is of the endpoint the tree was configured for.
  EXPECT_NE(shellOutput("dpkg-deb -f '" + path + "' Description").find("wss://" TESK_CHAT_HOST ":"),
            std::string::npos);

  const std::string files = shellOutput("dpkg-deb -c '" + path + "'");
  for (const char* file : {"./usr/bin/tesk-chat", "./usr/share/applications/tesk-chat.desktop",
                           "./usr/share/metainfo/org.tesk.chat.metainfo.xml",
                           "./usr/share/icons/hicolor/48x48/apps/tesk-chat.png"})
    EXPECT_NE(files.find(std::string(file) + "\n"), std::string::npos) << file;
  ASSERT_EQ(runShell("dpkg-deb -x '" + path + "' '" + dir + "/root'"), 0);
  expectStripped(dir + "/root/usr/bin/tesk-chat");
  runShell("rm -rf '" + dir + "'");
}

}  // namespace
}  // namespace servertest
