#pragma once

// The chat window's log view and entry with the real text font, laid out as in an 808 by 600
// window, and lines of about 80 bytes like those of a chat log.

#include <imgui.h>

#include <memory>
#include <string>

#include "toolkit/application.h"
#include "toolkit/border_layout.h"
#include "toolkit/entry.h"
#include "toolkit/fonts.h"
#include "toolkit/label.h"
#include "toolkit/scroll_view.h"

namespace windowbench {

// A line of 80 bytes with the newline, different for every i.
inline std::string logLine(size_t i) {
  std::string line = "2026-12-21 10:00:00 user" + std::to_string(i % 97) + ": message number " +
                     std::to_string(i) + " with some words";
  line.resize(79, '.');
  line += '\n';
  return line;
}

struct LogView {
  LogView() : scroll(&label), content(&entry, &scroll) {
    context = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    font =
        std::make_unique<toolkit::TextFont>(*ImGui::GetIO().Fonts, toolkit::chooseTextFaces(), 14);
    theme.scale = 1;
    theme.measure = &font->measure();
    label.setWrapping(true);
    scroll.setMinSize({800, 400});
    content.layout({4, 4, 800, 592}, theme);
  }
  ~LogView() { ImGui::DestroyContext(context); }

  ImGuiContext* context;
  std::unique_ptr<toolkit::TextFont> font;
  toolkit::Theme theme;
  toolkit::Application app;
  toolkit::Label label;
  toolkit::ScrollView scroll;
  toolkit::Entry entry;
  toolkit::BorderLayout content;
};

}  // namespace windowbench
