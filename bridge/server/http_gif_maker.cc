// Makes the images of the administration pages: small GIF files drawn here
// (buttons with their labels, ticks, crosses, help and warning signs, the
// header), written into the folder named on the command line.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The palette, and its indexes.
constexpr uint8_t kPalette[16][3] = {
    {0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}, {0x1F, 0x3A, 0x68}, {0x3B, 0x6E, 0xA5},
    {0xCF, 0xE0, 0xF3}, {0x2E, 0x8B, 0x3A}, {0xC0, 0x39, 0x2B}, {0xF2, 0xC2, 0x00},
    {0x88, 0x88, 0x88}, {0xE6, 0xE6, 0xE6}, {0xE6, 0x7E, 0x22}, {0x44, 0x44, 0x44},
    {0x0B, 0x53, 0x94}, {0xF7, 0xF3, 0xD0}, {0x9A, 0xB8, 0xD8}, {0xFA, 0xFA, 0xFA}};
// The order must follow the rows of kPalette, since each name is used directly as the colour index
// written to the file.
enum : uint8_t {
  kWhite, kBlack, kNavy, kBlue, kPale, kGreen, kRed, kYellow,
  kGrey, kLight, kOrange, kDark, kDeep, kCream, kSky, kPaper
};

// A 5x7 font: each glyph is seven rows of five bits, the high bit leftmost.
struct glyph {
  char c;
  uint8_t rows[7];
};
// A row value of 17 is 10001 in binary and lights the two outer columns; 14 is 01110 and lights
// the middle three.
constexpr glyph kFont[] = {
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}},
    {'C', {14, 17, 16, 16, 16, 17, 14}}, {'D', {30, 17, 17, 17, 17, 17, 30}},
    {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}},
    {'I', {14, 4, 4, 4, 4, 4, 14}},      {'J', {7, 2, 2, 2, 2, 18, 12}},
    {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}},
    {'O', {14, 17, 17, 17, 17, 17, 14}}, {'P', {30, 17, 17, 30, 16, 16, 16}},
    {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},
    {'U', {17, 17, 17, 17, 17, 17, 14}}, {'V', {17, 17, 17, 17, 17, 10, 4}},
    {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 10, 4, 4, 4, 4}},     {'Z', {31, 1, 2, 4, 8, 16, 31}},
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
    {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {30, 1, 1, 14, 1, 1, 30}},
    {'?', {14, 17, 1, 2, 4, 0, 4}},      {'!', {4, 4, 4, 4, 4, 0, 4}},
    {'-', {0, 0, 0, 31, 0, 0, 0}},       {'.', {0, 0, 0, 0, 0, 12, 12}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
};

// Gives null for a character that has no glyph. Lower-case letters and the digits 4 to 9 have
// none, so a label using them shows gaps.
const glyph* find_glyph(char c) {
  for (const glyph& g : kFont) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

struct canvas {
  int width;
  int height;
  std::vector<uint8_t> pixels;
  // One palette index per pixel, stored row by row from the top, which is also the order in which
  // image_data sends them.
  canvas(int w, int h, uint8_t fill) : width(w), height(h), pixels(static_cast<size_t>(w * h), fill) {}
  void set(int x, int y, uint8_t colour) {
    // Pixels outside the canvas are dropped. The other drawing methods all go through here, so
    // shapes may run over the edge without checks of their own.
    if (x >= 0 && y >= 0 && x < width && y < height) pixels[static_cast<size_t>(y * width + x)] = colour;
  }
  void rect(int x0, int y0, int w, int h, uint8_t colour) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) set(x, y, colour);
  }
  void frame(int x0, int y0, int w, int h, uint8_t colour) {
    for (int x = x0; x < x0 + w; ++x) {
      set(x, y0, colour);
      set(x, y0 + h - 1, colour);
    }
    for (int y = y0; y < y0 + h; ++y) {
      set(x0, y, colour);
      set(x0 + w - 1, y, colour);
    }
  }
  void disc(int cx, int cy, int r, uint8_t colour) {
    for (int y = -r; y <= r; ++y)
      for (int x = -r; x <= r; ++x)
        if (x * x + y * y <= r * r + r / 2) set(cx + x, cy + y, colour);
  }
  void line(int x0, int y0, int x1, int y1, int thick, uint8_t colour) {
    // One step per pixel along the longer axis leaves no gaps. From (2, 7) to (5, 11) there are 4
    // steps, with x going 2, 2, 3, 4, 5.
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; ++i) {
      // When both ends are the same point there are no steps; the divisor of 1 avoids a division
      // by zero and one dot is still drawn.
      const int x = x0 + (x1 - x0) * i / (steps ? steps : 1);
      const int y = y0 + (y1 - y0) * i / (steps ? steps : 1);
      rect(x - thick / 2, y - thick / 2, thick, thick, colour);
    }
  }
  static int text_width(const std::string& text, int scale) {
    // Each character takes five columns and one of space, and the space after the last is not
    // counted: "ADD" at scale 1 is 17 wide.
    return static_cast<int>(text.size()) * 6 * scale - scale;
  }
  void text(int x0, int y0, const std::string& text, int scale, uint8_t colour) {
    int x = x0;
    for (char c : text) {
      if (const glyph* g = find_glyph(c)) {
        for (int row = 0; row < 7; ++row)
          for (int col = 0; col < 5; ++col)
            if (g->rows[row] & (16 >> col)) rect(x + col * scale, y0 + row * scale, scale, scale, colour);
      }
      // Advances even when no glyph was found, which keeps the text in step with text_width.
      x += 6 * scale;
    }
  }
  void centred_text(const std::string& label, int scale, uint8_t colour) {
    // "ADD" on a 44 by 18 button starts at x = (44 - 17) / 2 = 13 and y = (18 - 7) / 2 = 5.
    text((width - text_width(label, scale)) / 2, (height - 7 * scale) / 2, label, scale, colour);
  }
};

// GIF's variable-length codes, written least significant bit first.
class bit_writer {
 public:
  void put(unsigned code, int width) {
    // Fewer than 8 bits are left over between calls, so a 9-bit code needs at most 16 of the 32
    // bits. Code 256 sends the byte 0x00 and leaves a single 1 bit, which becomes the lowest bit
    // of the next byte.
    bits_ |= static_cast<uint32_t>(code) << count_;
    count_ += width;
    while (count_ >= 8) {
      bytes_.push_back(static_cast<uint8_t>(bits_ & 0xFF));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  std::vector<uint8_t> finish() {
    // Bits left over go out as a last byte padded with zeros. The state is not reset, so this is
    // to be called once, after the final code.
    if (count_ > 0) bytes_.push_back(static_cast<uint8_t>(bits_ & 0xFF));
    return bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t bits_ = 0;
  int count_ = 0;
};

// The image data of one frame: every pixel a literal code, with a clear code
// often enough that the code width never grows (a valid, plain stream).
std::vector<uint8_t> image_data(const canvas& c) {
  // Codes 0 to 255 are literals, although only 16 colours are used; clear is 256, end is 257, and
  // every code is therefore 9 bits wide.
  constexpr int kMinimum = 8;
  constexpr unsigned kClear = 1u << kMinimum;
  constexpr unsigned kEnd = kClear + 1;
  constexpr int kWidth = kMinimum + 1;
  bit_writer out;
  out.put(kClear, kWidth);
  int since_clear = 0;
  for (uint8_t p : c.pixels) {
    // A decoder adds a table entry for nearly each code it reads, starting at 258 after a clear.
    // With 200 literals the table stays below 460, short of the 512 at which the decoder would
    // switch to 10-bit codes and misread the rest.
    if (since_clear == 200) {
      out.put(kClear, kWidth);
      since_clear = 0;
    }
    out.put(p, kWidth);
    ++since_clear;
  }
  out.put(kEnd, kWidth);
  std::vector<uint8_t> packed = out.finish();
  std::vector<uint8_t> blocks;
  blocks.push_back(kMinimum);
  // GIF carries the data in blocks of at most 255 bytes, each preceded by its length. A 14 by 14
  // image has 196 pixels plus clear and end, 198 codes or 1782 bits, so 223 bytes in one block.
  for (size_t at = 0; at < packed.size(); at += 255) {
    const size_t n = std::min<size_t>(255, packed.size() - at);
    blocks.push_back(static_cast<uint8_t>(n));
    blocks.insert(blocks.end(), packed.begin() + static_cast<long>(at), packed.begin() + static_cast<long>(at + n));
  }
  // The zero length ends the image data; without it a reader would take what follows for another
  // block.
  blocks.push_back(0);
  return blocks;
}

// GIF stores its 16-bit numbers low byte first: 640 is written as 0x80, 0x02.
void put16(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// A GIF89a file of one or more frames; frames after the first make it an
// animation that loops, each shown for delay hundredths of a second.
bool write_gif(const std::string& path, const std::vector<canvas>& frames, int delay = 0) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  // The size of the whole picture comes from the first frame, so the list must not be empty and
  // further frames should have the same size.
  put16(out, frames[0].width);
  put16(out, frames[0].height);
  // The low three bits hold 3, which means 2 to the power 3 + 1 = 16 entries, so kPalette must
  // keep exactly 16 rows.
  out.push_back(0xF3);  // global table of 16 colours
  out.push_back(0);
  out.push_back(0);
  for (const auto& rgb : kPalette) out.insert(out.end(), rgb, rgb + 3);
  if (frames.size() > 1) {
    // The application block that browsers read for looping; its 16-bit count of 0 means repeat
    // without end.
    const uint8_t loop[] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
    out.insert(out.end(), loop, loop + sizeof loop);
  }
  for (const canvas& c : frames) {
    if (frames.size() > 1) {
      // The delay is sent low byte first. The 0x04 leaves the frame in place when its time is up,
      // which is enough here because the next one covers the same area.
      const uint8_t control[] = {0x21, 0xF9, 4, 0x04, static_cast<uint8_t>(delay & 0xFF),
                                 static_cast<uint8_t>(delay >> 8), 0, 0};
      out.insert(out.end(), control, control + sizeof control);
    }
    out.push_back(0x2C);
    put16(out, 0);
    put16(out, 0);
    put16(out, c.width);
    put16(out, c.height);
    out.push_back(0);
    const std::vector<uint8_t> data = image_data(c);
    out.insert(out.end(), data.begin(), data.end());
  }
  out.push_back(0x3B);
  // The file is opened only once the whole image has been built in memory.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // fclose stands first so that the file is closed even after a short write, and its own failure,
  // such as buffered data that could not be flushed, counts as well.
  return std::fclose(f) == 0 && ok;
}

canvas button(const std::string& label, bool selected, int width = 130, int height = 24) {
  canvas c(width, height, kWhite);
  const uint8_t face = selected ? kOrange : kBlue;
  c.rect(1, 1, width - 2, height - 2, face);
  c.frame(0, 0, width, height, selected ? kDark : kNavy);
  // Drawn after the face and just inside the frame, this single lighter row gives the button its
  // raised look.
  c.rect(2, 2, width - 4, 1, selected ? kYellow : kSky);
  c.centred_text(label, 1, kWhite);
  return c;
}

canvas tick() {
  canvas c(14, 14, kWhite);
  c.line(2, 7, 5, 11, 2, kGreen);
  c.line(5, 11, 12, 2, 2, kGreen);
  return c;
}

canvas cross() {
  canvas c(14, 14, kWhite);
  c.line(2, 2, 11, 11, 2, kRed);
  c.line(11, 2, 2, 11, 2, kRed);
  return c;
}

// For size 14 the disc has its centre at 7 and radius 6, and the 5 by 7 question mark starts at
// (4, 3).
canvas help(int size) {
  canvas c(size, size, kWhite);
  c.disc(size / 2, size / 2, size / 2 - 1, kBlue);
  c.text((size - 5) / 2, (size - 7) / 2, "?", 1, kWhite);
  return c;
}

// The unlit sign is a blank canvas of the same size, so showing the two in turn makes the sign
// blink.
canvas alert(bool lit) {
  canvas c(14, 14, kWhite);
  if (!lit) return c;
  for (int y = 1; y < 13; ++y) c.rect(7 - y / 2, y, y + 1 - (y % 2 == 0 ? 0 : 0), 1, kYellow);
  c.text(5, 4, "!", 1, kBlack);
  return c;
}

canvas note() {
  canvas c(14, 16, kWhite);
  c.rect(1, 1, 12, 14, kCream);
  c.frame(1, 1, 12, 14, kGrey);
  for (int y = 4; y < 14; y += 3) c.rect(3, y, 8, 1, kBlue);
  return c;
}

canvas eye() {
  canvas c(26, 14, kWhite);
  for (int x = 2; x < 24; ++x) {
    // The distance from the middle row grows to the centre and shrinks again: 0 at x = 2, 5 at x =
    // 12 and 13, and 0 at x = 23. The two mirrored points make the upper and lower lid.
    const int d = (x < 13 ? x - 2 : 23 - x) / 2;
    c.set(x, 7 - d, kDark);
    c.set(x, 7 + d, kDark);
  }
  c.disc(13, 7, 3, kNavy);
  // Drawn last so that the red stroke crosses both lid and pupil.
  c.line(4, 12, 22, 1, 1, kRed);
  return c;
}

canvas graph(const std::vector<int>& bars, uint8_t colour) {
  canvas c(64, 40, kWhite);
  c.rect(2, 38, 60, 1, kDark);
  c.rect(2, 2, 1, 37, kDark);
  int x = 6;
  for (int h : bars) {
    // A bar of height h fills the rows from 38 - h to 37, so it stands directly on the axis at row
    // 38; 36 is the tallest that stays below the top of the vertical axis.
    c.rect(x, 38 - h, 8, h, colour);
    // Bars are 8 wide with gaps of 3, starting at 6. Five of them end at column 57; a sixth would
    // start at 61 and be clipped at the canvas edge of 64.
    x += 11;
  }
  return c;
}

}  // namespace

// Returns 2 for a wrong call and 1 at the first image that cannot be written, leaving those
// already written in place. The folder must exist, since fopen does not create it.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: http_gif_maker folder\n");
    return 2;
  }
  const std::string dir = argv[1];
  struct item {
    const char* name;
    std::vector<canvas> frames;
    int delay;
  };
  std::vector<item> items;
  // Wraps a single canvas as a one-frame image; its delay of 0 is not used, because write_gif
  // writes timing only for several frames.
  auto one = [&](const char* name, canvas c) { items.push_back({name, {std::move(c)}, 0}); };
  one("btn_add.gif", button("ADD", false));
  one("btn_add_sm.gif", button("ADD", false, 44, 18));
  one("btn_change.gif", button("CHANGE", false));
  one("btn_configuration.gif", button("CONFIGURATION", false));
  one("btn_configuration_sel.gif", button("CONFIGURATION", true));
  one("btn_datasources.gif", button("DATA SOURCES", false));
  one("btn_datasources_sel.gif", button("DATA SOURCES", true));
  one("btn_end.gif", button("END", false));
  one("btn_export.gif", button("EXPORT", false));
  one("btn_information.gif", button("INFORMATION", false));
  one("btn_information_sel.gif", button("INFORMATION", true));
  one("btn_next.gif", button("NEXT", false));
  one("btn_previous.gif", button("PREVIOUS", false));
  one("btn_security.gif", button("SECURITY", false));
  one("btn_security_sel.gif", button("SECURITY", true));
  one("btn_start.gif", button("START", false));
  one("btn_statistics.gif", button("STATISTICS", false));
  one("btn_statistics_sel.gif", button("STATISTICS", true));
  one("btn_submit.gif", button("SUBMIT", false));
  one("hidden_eye.gif", eye());
  {
    canvas c(130, 28, kWhite);
    c.centred_text("TARNWICK", 2, kNavy);
    one("tarnwick_link.gif", std::move(c));
  }
  {
    canvas c(150, 8, kPale);
    c.rect(0, 0, 150, 2, kSky);
    one("side_nav.gif", std::move(c));
  }
  {
    canvas c(8, 8, kPaper);
    c.set(0, 0, kLight);
    c.set(4, 4, kLight);
    one("tl_background.gif", std::move(c));
  }
  {
    canvas c(640, 48, kNavy);
    c.rect(0, 44, 640, 4, kOrange);
    // The 27 characters at scale 3 take 27 * 18 - 3 = 483 pixels, so the text ends well inside the
    // 640, and its 21 rows end above the orange band at row 44.
    c.text(16, 12, "TWVAB SERVER ADMINISTRATION", 3, kWhite);
    one("tl_header.gif", std::move(c));
  }
  one("tick_sm.gif", tick());
  one("cross_sm.gif", cross());
  one("help.gif", help(14));
  one("help2.gif", help(20));
  // The delay of 50 hundredths shows each of the two frames for half a second.
  items.push_back({"ani_alert.gif", {alert(true), alert(false)}, 50});
  one("note.gif", note());
  {
    canvas c(400, 4, kWhite);
    c.rect(0, 1, 400, 2, kGrey);
    one("splitter.gif", std::move(c));
  }
  one("graph_cm.gif", graph({10, 18, 26, 14, 30}, kBlue));
  one("graph_ch.gif", graph({28, 22, 16, 20, 8}, kGreen));
  for (const item& i : items) {
    if (!write_gif(dir + "/" + i.name, i.frames, i.delay)) {
      std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), i.name);
      return 1;
    }
  }
  return 0;
}
