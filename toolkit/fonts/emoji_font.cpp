#include "toolkit/fonts/emoji_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <QFile>
#include <cmath>
#include <vector>

#include "toolkit/fonts/fonts.h"

namespace toolkit {

struct EmojiFont::Faces {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  hb_blob_t* blob = nullptr;
  hb_face_t* hbFace = nullptr;
  hb_font_t* parent = nullptr;
  hb_font_funcs_t* funcs = nullptr;
  hb_font_t* font = nullptr;
  hb_buffer_t* buffer = nullptr;
  // Qt's factor from the strike's pixels to the font's size, in 1/64 (its fixed point).
  int scale = 0;
  // Each glyph's advance in 1/64 pixel, -1 until it is read.
  std::vector<int32_t> advances;

  ~Faces() {
    if (buffer != nullptr) hb_buffer_destroy(buffer);
    if (font != nullptr) hb_font_destroy(font);
    if (funcs != nullptr) hb_font_funcs_destroy(funcs);
    if (parent != nullptr) hb_font_destroy(parent);
    if (hbFace != nullptr) hb_face_destroy(hbFace);
    if (blob != nullptr) hb_blob_destroy(blob);
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }

  // As Qt measures a glyph of a bitmap colour font: the strike's advance rounded to whole
  // pixels, times the factor. The bitmap's metrics are read without decoding its PNG.
  int32_t advance(hb_codepoint_t glyph) {
    if (glyph >= advances.size()) return 0;
    int32_t& known = advances[glyph];
    if (known < 0) {
      known = 0;
      if (FT_Load_Glyph(face, glyph, FT_LOAD_COLOR | FT_LOAD_BITMAP_METRICS_ONLY) == 0) {
        const FT_Pos pixels = ((face->glyph->advance.x + 32) & -64) >> 6;
        known = static_cast<int32_t>(pixels * scale);
      }
    }
    return known;
  }
};

EmojiFont::EmojiFont(std::unique_ptr<Faces> faces, QRawFont raw)
    : faces_(std::move(faces)), raw_(std::move(raw)) {}

EmojiFont::~EmojiFont() = default;

std::unique_ptr<EmojiFont> EmojiFont::open(const QFont& emoji) {
  const FontFile file = emojiFontFile();
  if (file.path.isEmpty()) return nullptr;
  QRawFont raw = QRawFont::fromFont(emoji);
  if (!raw.isValid() || raw.familyName() != emoji.families().value(0)) return nullptr;
  auto faces = std::make_unique<Faces>();
  const QByteArray path = QFile::encodeName(file.path);
  if (FT_Init_FreeType(&faces->library) != 0 ||
      FT_New_Face(faces->library, path.constData(), file.index, &faces->face) != 0)
    return nullptr;
  FT_Face face = faces->face;
  // Only a bitmap font of colour glyphs: the kind Qt scales from its strikes.
  if (FT_IS_SCALABLE(face) || !FT_HAS_COLOR(face) || face->num_fixed_sizes < 1) return nullptr;
  // Qt's choice of strike: the shortest one at least as tall as the size asked for, else the
  // tallest.
  const double pixels = raw.pixelSize();
  const FT_Pos wanted = std::lround(pixels * 64);
  int best = 0;
  for (int i = 1; i < face->num_fixed_sizes; ++i) {
    const FT_Pos height = face->available_sizes[i].y_ppem;
    const FT_Pos bestHeight = face->available_sizes[best].y_ppem;
    if (height < wanted) {
      if (height > bestHeight) best = i;
    } else if (bestHeight < wanted || height < bestHeight) {
      best = i;
    }
  }
  if (FT_Select_Size(face, best) != 0 || face->available_sizes[best].height <= 0) return nullptr;
  // Qt's fixed point from a real number truncates.
  faces->scale = static_cast<int>(pixels / face->available_sizes[best].height * 64);
  faces->advances.assign(static_cast<size_t>(face->num_glyphs), -1);

  faces->blob = hb_blob_create_from_file_or_fail(path.constData());
  if (faces->blob == nullptr) return nullptr;
  faces->hbFace = hb_face_create(faces->blob, static_cast<unsigned>(file.index));
  faces->parent = hb_font_create(faces->hbFace);
  // HarfBuzz's own functions for everything but the advances, which are Qt's.
  faces->funcs = hb_font_funcs_create();
  hb_font_funcs_set_glyph_h_advance_func(
      faces->funcs,
      [](hb_font_t*, void* of, hb_codepoint_t glyph, void*) -> hb_position_t {
        return static_cast<Faces*>(of)->advance(glyph);
      },
      nullptr, nullptr);
  hb_font_funcs_make_immutable(faces->funcs);
  faces->font = hb_font_create_sub_font(faces->parent);
  hb_font_set_funcs(faces->font, faces->funcs, faces.get(), nullptr);
  const int scale = static_cast<int>(std::lround(pixels * 64));
  hb_font_set_scale(faces->font, scale, scale);
  faces->buffer = hb_buffer_create();

  const int scale64 = faces->scale;
  // The file must be the font Qt draws from: the same glyph for the same character.
  auto font = std::unique_ptr<EmojiFont>(new EmojiFont(std::move(faces), std::move(raw)));
  font->strike_ = Strike{path, file.index, best, scale64};
  const QString probe = QStringLiteral("\U0001F600");
  Shaped shaped;
  if (!font->shape(probe, shaped) || font->raw_.glyphIndexesForString(probe) != shaped.glyphs)
    return nullptr;
  return font;
}

bool EmojiFont::shape(QStringView cluster, Shaped& shaped) {
  hb_buffer_t* buffer = faces_->buffer;
  hb_buffer_clear_contents(buffer);
  const auto units = static_cast<int>(cluster.size());
  hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(cluster.utf16()), units, 0, units);
  // As Qt shapes a run of emoji: left to right, of no script, a whole text.
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
  hb_buffer_set_script(buffer, HB_SCRIPT_COMMON);
  hb_buffer_set_flags(buffer,
                      static_cast<hb_buffer_flags_t>(HB_BUFFER_FLAG_BOT | HB_BUFFER_FLAG_EOT));
  hb_shape(faces_->font, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* places = hb_buffer_get_glyph_positions(buffer, &count);
  shaped.glyphs.clear();
  shaped.positions.clear();
  shaped.glyphs.reserve(count);
  shaped.positions.reserve(count);
  int64_t pen = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (infos[i].codepoint == 0) return false;
    shaped.glyphs.append(infos[i].codepoint);
    shaped.positions.append(QPointF(static_cast<double>(pen + places[i].x_offset) / 64,
                                    -static_cast<double>(places[i].y_offset) / 64));
    pen += places[i].x_advance;
  }
  shaped.advance = static_cast<double>(pen) / 64;
  return count > 0;
}

}  // namespace toolkit
