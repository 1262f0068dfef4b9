// Build-time maker of the program's emoji data.
//
//   melvok-emoji-gen data OWN_SETS EMOJI_TEST ANNOTATIONS DERIVED MAX_VERSION OUT_DIR
//     writes OUT_DIR/emoji_sets.json, emoji_standard.json and emoji_words.txt: the own sets
//     from OWN_SETS, the standard emoji of Unicode's emoji-test.txt (fully qualified, no skin
//     tone variants, no flags, up to emoji version MAX_VERSION) in eight groups, and one line
//     of search words per standard emoji from CLDR's English annotations.
//
//   melvok-emoji-gen pictures OWN_SETS FONT OUT_DIR
//     renders one 128 x 128 WebP picture per own emoji, OUT_DIR/<key>.webp: the base emoji
//     drawn from a colour emoji font and restyled after its set.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& message) {
  std::cerr << "melvok-emoji-gen: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  const fs::path part = path.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) die("cannot write " + part.string());
    out << bytes;
    if (!out) die("cannot write " + part.string());
  }
  fs::rename(part, path);
}

std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  const auto b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

// ---- own sets --------------------------------------------------------------------------

struct OwnItem {
  std::string key;
  std::string base;
};
struct OwnGroup {
  std::string id;
  std::vector<OwnItem> items;
};
struct OwnSet {
  std::string id;
  std::vector<OwnGroup> groups;
};

std::vector<OwnSet> read_own_sets(const fs::path& path) {
  std::vector<OwnSet> sets;
  std::set<std::string> keys;
  std::istringstream in(read_file(path));
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    const auto space = line.find(' ');
    if (space == std::string::npos) die(path.string() + ":" + std::to_string(n) + ": no value");
    const std::string head = line.substr(0, space);
    const std::string value = trim(line.substr(space + 1));
    if (head == "set") {
      sets.push_back(OwnSet{value, {}});
    } else if (head == "group") {
      if (sets.empty()) die(path.string() + ":" + std::to_string(n) + ": group outside a set");
      sets.back().groups.push_back(OwnGroup{value, {}});
    } else {
      if (sets.empty() || sets.back().groups.empty()) die(path.string() + ":" + std::to_string(n) + ": item outside a group");
      if (head.size() > 14 || !std::all_of(head.begin(), head.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
          })) {
        die(path.string() + ":" + std::to_string(n) + ": bad key " + head);
      }
      if (!keys.insert(head).second) die(path.string() + ":" + std::to_string(n) + ": key given twice: " + head);
      sets.back().groups.back().items.push_back(OwnItem{head, value});
    }
  }
  return sets;
}

std::string own_sets_json(const std::vector<OwnSet>& sets) {
  nlohmann::ordered_json doc;
  doc["v"] = 2;
  auto arr = nlohmann::ordered_json::array();
  for (const auto& s : sets) {
    nlohmann::ordered_json so;
    so["id"] = s.id;
    auto groups = nlohmann::ordered_json::array();
    for (const auto& g : s.groups) {
      nlohmann::ordered_json go;
      go["id"] = g.id;
      auto items = nlohmann::ordered_json::array();
      for (const auto& it : g.items) items.push_back({{"key", it.key}, {"base", it.base}});
      go["items"] = std::move(items);
      groups.push_back(std::move(go));
    }
    so["groups"] = std::move(groups);
    arr.push_back(std::move(so));
  }
  doc["sets"] = std::move(arr);
  return doc.dump();
}

// ---- standard emoji --------------------------------------------------------------------

struct Standard {
  std::string emoji;
  std::string name;  // emoji-test.txt's name
};

// The page's group of an emoji-test.txt group; empty for groups left out.
std::string group_id(const std::string& unicode_group) {
  static const std::map<std::string, std::string> ids = {
      {"Smileys & Emotion", "smileys"}, {"People & Body", "people"},   {"Animals & Nature", "nature"},
      {"Food & Drink", "food"},         {"Travel & Places", "travel"}, {"Activities", "activities"},
      {"Objects", "objects"},           {"Symbols", "symbols"}};
  auto it = ids.find(unicode_group);
  return it == ids.end() ? std::string() : it->second;
}

std::vector<std::pair<std::string, std::vector<Standard>>> read_standard(const fs::path& path, double max_version) {
  std::vector<std::pair<std::string, std::vector<Standard>>> groups;
  std::istringstream in(read_file(path));
  std::string line;
  std::string current;
  while (std::getline(in, line)) {
    if (line.rfind("# group:", 0) == 0) {
      current = group_id(trim(line.substr(8)));
      if (!current.empty()) groups.emplace_back(current, std::vector<Standard>{});
      continue;
    }
    if (line.empty() || line[0] == '#' || current.empty()) continue;
    const auto semi = line.find(';');
    const auto hash = line.find('#');
    if (semi == std::string::npos || hash == std::string::npos) continue;
    if (trim(line.substr(semi + 1, hash - semi - 1)) != "fully-qualified") continue;
    std::istringstream cps(line.substr(0, semi));
    std::string cp;
    std::string emoji;
    bool skin = false;
    while (cps >> cp) {
      const auto c = static_cast<char32_t>(std::stoul(cp, nullptr, 16));
      if (c >= 0x1f3fb && c <= 0x1f3ff) skin = true;
      append_utf8(emoji, c);
    }
    if (skin) continue;
    // "# <emoji> E<version> <name>"
    std::istringstream comment(line.substr(hash + 1));
    std::string shown;
    std::string version;
    comment >> shown >> version;
    if (version.size() < 2 || version[0] != 'E') continue;
    if (std::stod(version.substr(1)) > max_version + 1e-9) continue;
    std::string name;
    std::getline(comment, name);
    groups.back().second.push_back(Standard{emoji, trim(name)});
  }
  return groups;
}

std::string standard_json(const std::vector<std::pair<std::string, std::vector<Standard>>>& groups) {
  nlohmann::ordered_json doc;
  doc["v"] = 1;
  auto arr = nlohmann::ordered_json::array();
  for (const auto& [id, items] : groups) {
    nlohmann::ordered_json g;
    g["id"] = id;
    auto list = nlohmann::ordered_json::array();
    for (const auto& s : items) list.push_back(s.emoji);
    g["items"] = std::move(list);
    arr.push_back(std::move(g));
  }
  doc["groups"] = std::move(arr);
  return doc.dump();
}

std::string xml_unescape(std::string s) {
  static const std::array<std::pair<const char*, const char*>, 5> entities = {
      {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}}};
  for (const auto& [from, to] : entities) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) s.replace(at, std::strlen(from), to);
  }
  return s;
}

struct Annotation {
  std::string tts;
  std::vector<std::string> keywords;
};

// Reads <annotation cp="X">a | b</annotation> and <annotation cp="X" type="tts">name</annotation>.
void read_annotations(const fs::path& path, std::map<std::string, Annotation>& out) {
  const std::string text = read_file(path);
  const std::string open = "<annotation cp=\"";
  for (auto at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    const auto cp_end = text.find('"', at + open.size());
    const auto tag_end = text.find('>', cp_end);
    const auto close = text.find("</annotation>", tag_end);
    if (cp_end == std::string::npos || tag_end == std::string::npos || close == std::string::npos) break;
    const std::string cp = xml_unescape(text.substr(at + open.size(), cp_end - at - open.size()));
    const bool tts = text.substr(cp_end, tag_end - cp_end).find("type=\"tts\"") != std::string::npos;
    const std::string body = xml_unescape(text.substr(tag_end + 1, close - tag_end - 1));
    auto& a = out[cp];
    if (tts) {
      a.tts = trim(body);
    } else {
      a.keywords.clear();
      std::istringstream words(body);
      std::string w;
      while (std::getline(words, w, '|')) {
        w = trim(w);
        if (!w.empty()) a.keywords.push_back(w);
      }
    }
  }
}

std::string without_variation_selectors(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xef && static_cast<unsigned char>(s[i + 1]) == 0xb8 &&
        static_cast<unsigned char>(s[i + 2]) == 0x8f) {
      i += 3;  // U+FE0F
      continue;
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

std::string clean_word(std::string w) {
  for (auto& c : w) {
    if (c == '\t' || c == '\n' || c == '\r' || c == '|') c = ' ';
  }
  return trim(w);
}

std::string words_text(const std::vector<std::pair<std::string, std::vector<Standard>>>& groups,
                       const std::map<std::string, Annotation>& notes) {
  std::string out;
  for (const auto& [id, items] : groups) {
    for (const auto& s : items) {
      const Annotation* a = nullptr;
      if (auto it = notes.find(s.emoji); it != notes.end()) a = &it->second;
      if (a == nullptr) {
        if (auto it = notes.find(without_variation_selectors(s.emoji)); it != notes.end()) a = &it->second;
      }
      std::string name = clean_word(a != nullptr && !a->tts.empty() ? a->tts : s.name);
      std::set<std::string> words;
      if (a != nullptr) {
        for (const auto& k : a->keywords) words.insert(clean_word(k));
      }
      std::istringstream parts(name);
      std::string part;
      // The name's own words, less the little words that find nothing.
      static const std::set<std::string> little = {"a", "an", "and", "at", "for", "in", "of", "on", "the", "to", "with"};
      while (parts >> part) {
        if (!little.contains(part)) words.insert(clean_word(part));
      }
      words.erase(name);
      words.erase("");
      out += s.emoji;
      out += '\t';
      out += name;
      for (const auto& w : words) {
        out += '|';
        out += w;
      }
      out += '\n';
    }
  }
  return out;
}

int make_data(const std::vector<std::string>& args) {
  if (args.size() != 6) die("data OWN_SETS EMOJI_TEST ANNOTATIONS DERIVED MAX_VERSION OUT_DIR");
  const auto sets = read_own_sets(args[0]);
  const auto standard = read_standard(args[1], std::stod(args[4]));
  std::map<std::string, Annotation> notes;
  read_annotations(args[2], notes);
  std::map<std::string, Annotation> derived;
  read_annotations(args[3], derived);
  for (auto& [cp, a] : derived) {
    auto& slot = notes[cp];
    if (slot.tts.empty()) slot.tts = a.tts;
    if (slot.keywords.empty()) slot.keywords = a.keywords;
  }
  const fs::path out = args[5];
  fs::create_directories(out);
  write_file(out / "emoji_sets.json", own_sets_json(sets));
  write_file(out / "emoji_standard.json", standard_json(standard));
  write_file(out / "emoji_words.txt", words_text(standard, notes));
  return 0;
}

// ---- pictures --------------------------------------------------------------------------

constexpr int kSize = 128;

struct Picture {
  std::vector<float> px = std::vector<float>(kSize * kSize * 4, 0.0f);  // premultiplied RGBA, 0..1
  float* at(int x, int y) { return &px[(static_cast<std::size_t>(y) * kSize + static_cast<std::size_t>(x)) * 4]; }
};

class Font {
 public:
  explicit Font(const fs::path& path) {
    if (FT_Init_FreeType(&lib_) != 0) die("FreeType did not start");
    if (FT_New_Face(lib_, path.c_str(), 0, &face_) != 0) die("cannot open the font " + path.string());
    if (face_->num_fixed_sizes > 0) {
      FT_Select_Size(face_, 0);
    } else {
      FT_Set_Pixel_Sizes(face_, 0, 109);
    }
    hb_ = hb_ft_font_create_referenced(face_);
  }
  ~Font() {
    hb_font_destroy(hb_);
    FT_Done_Face(face_);
    FT_Done_FreeType(lib_);
  }

  // The emoji drawn into `box` pixels at the centre of the picture.
  Picture draw(const std::string& emoji, int box) {
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, emoji.data(), static_cast<int>(emoji.size()), 0, -1);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(hb_, buffer, nullptr, 0);
    unsigned int count = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    if (count == 0 || info[0].codepoint == 0) die("the font has no picture for " + emoji);
    const FT_UInt glyph = info[0].codepoint;
    hb_buffer_destroy(buffer);
    if (FT_Load_Glyph(face_, glyph, FT_LOAD_COLOR) != 0) die("cannot load the picture of " + emoji);
    if (FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) != 0) die("cannot render " + emoji);
    const FT_Bitmap& bm = face_->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) die("no colour picture for " + emoji);

    // Box-filtered scaling of the BGRA (premultiplied) bitmap into the box, kept square.
    Picture pic;
    const double scale = static_cast<double>(box) / std::max(bm.width, bm.rows);
    const int w = static_cast<int>(std::lround(bm.width * scale));
    const int h = static_cast<int>(std::lround(bm.rows * scale));
    const int ox = (kSize - w) / 2;
    const int oy = (kSize - h) / 2;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double sx0 = x / scale;
        const double sx1 = (x + 1) / scale;
        const double sy0 = y / scale;
        const double sy1 = (y + 1) / scale;
        double acc[4] = {0, 0, 0, 0};
        double weight = 0;
        for (int sy = static_cast<int>(sy0); sy < static_cast<int>(std::ceil(sy1)) && sy < static_cast<int>(bm.rows); ++sy) {
          const double wy = std::min<double>(sy + 1, sy1) - std::max<double>(sy, sy0);
          for (int sx = static_cast<int>(sx0); sx < static_cast<int>(std::ceil(sx1)) && sx < static_cast<int>(bm.width); ++sx) {
            const double wx = std::min<double>(sx + 1, sx1) - std::max<double>(sx, sx0);
            const unsigned char* p = bm.buffer + sy * bm.pitch + sx * 4;
            const double wgt = wx * wy;
            acc[0] += p[2] * wgt;  // red
            acc[1] += p[1] * wgt;  // green
            acc[2] += p[0] * wgt;  // blue
            acc[3] += p[3] * wgt;
            weight += wgt;
          }
        }
        float* d = pic.at(ox + x, oy + y);
        for (int k = 0; k < 4; ++k) d[k] = weight > 0 ? static_cast<float>(acc[k] / weight / 255.0) : 0.0f;
      }
    }
    return pic;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  hb_font_t* hb_ = nullptr;
};

// Paints a colour under the picture where `inside` holds (premultiplied "over" from below).
template <class Inside>
void under(Picture& p, const std::array<float, 4>& colour, Inside inside) {
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float cover = inside(x + 0.5f, y + 0.5f);
      if (cover <= 0) continue;
      float* d = p.at(x, y);
      const float a = colour[3] * cover;
      const float keep = 1.0f - d[3];
      for (int k = 0; k < 3; ++k) d[k] += colour[k] * a * keep;
      d[3] += a * keep;
    }
  }
}

// Paints a colour over the picture where `inside` holds.
template <class Inside>
void over(Picture& p, const std::array<float, 4>& colour, Inside inside) {
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float cover = inside(x + 0.5f, y + 0.5f);
      if (cover <= 0) continue;
      float* d = p.at(x, y);
      const float a = colour[3] * cover;
      for (int k = 0; k < 3; ++k) d[k] = colour[k] * a + d[k] * (1.0f - a);
      d[3] = a + d[3] * (1.0f - a);
    }
  }
}

float disc(float x, float y, float cx, float cy, float r) {
  const float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
  return std::clamp(r - d + 0.5f, 0.0f, 1.0f);
}

float ring(float x, float y, float cx, float cy, float r, float width) {
  const float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
  return std::clamp(width / 2 - std::abs(d - r) + 0.5f, 0.0f, 1.0f);
}

// The set's look over the base emoji.
void restyle(Picture& p, const std::string& set, const std::string& group) {
  const float c = kSize / 2.0f;
  if (set == "melvok") {
    if (group == "headset") {
      // A headset: a band over the top and two ear cups.
      over(p, {0.16f, 0.18f, 0.22f, 1.0f}, [&](float x, float y) { return y < c ? ring(x, y, c, c + 6, 56, 9) : 0.0f; });
      over(p, {0.16f, 0.18f, 0.22f, 1.0f}, [&](float x, float y) {
        return std::max(disc(x, y, 10, c + 10, 12), disc(x, y, kSize - 10, c + 10, 12));
      });
      over(p, {0.45f, 0.36f, 0.95f, 1.0f}, [&](float x, float y) {
        return std::max(disc(x, y, 10, c + 10, 6), disc(x, y, kSize - 10, c + 10, 6));
      });
    } else {
      // The program's violet badge behind the emoji.
      under(p, {0.45f, 0.36f, 0.95f, 0.9f}, [&](float x, float y) { return disc(x, y, c, c, 62); });
    }
  } else if (set == "gamer") {
    // Pixelated in blocks of eight, on a dark rounded tile with a green edge.
    constexpr int block = 8;
    for (int by = 0; by < kSize; by += block) {
      for (int bx = 0; bx < kSize; bx += block) {
        float sum[4] = {0, 0, 0, 0};
        for (int y = by; y < by + block; ++y)
          for (int x = bx; x < bx + block; ++x)
            for (int k = 0; k < 4; ++k) sum[k] += p.at(x, y)[k];
        for (int y = by; y < by + block; ++y)
          for (int x = bx; x < bx + block; ++x)
            for (int k = 0; k < 4; ++k) p.at(x, y)[k] = sum[k] / (block * block);
      }
    }
    under(p, {0.10f, 0.12f, 0.10f, 1.0f}, [&](float x, float y) { return disc(x, y, c, c, 63); });
    over(p, {0.20f, 0.95f, 0.40f, 1.0f}, [&](float x, float y) { return ring(x, y, c, c, 60, 4); });
  } else if (set == "anime") {
    // Brighter colours, a soft pink glow and a white sparkle.
    for (int i = 0; i < kSize * kSize; ++i) {
      float* d = &p.px[static_cast<std::size_t>(i) * 4];
      for (int k = 0; k < 3; ++k) d[k] = std::min(d[3], d[k] * 1.15f + 0.04f * d[3]);
    }
    under(p, {1.0f, 0.70f, 0.85f, 0.55f}, [&](float x, float y) { return disc(x, y, c, c, 62); });
    over(p, {1.0f, 1.0f, 1.0f, 0.95f}, [&](float x, float y) {
      const float dx = std::abs(x - 108);
      const float dy = std::abs(y - 20);
      return (dx < 2.5f && dy < 12) || (dy < 2.5f && dx < 12) ? 1.0f : 0.0f;
    });
  } else if (set == "cat") {
    // Two cat ears behind the top.
    auto ear = [&](float x, float y, float tipx) {
      const float base_y = 40;
      const float tip_y = 2;
      if (y < tip_y || y > base_y) return 0.0f;
      const float half = 18 * (y - tip_y) / (base_y - tip_y);
      return std::abs(x - tipx) <= half ? 1.0f : 0.0f;
    };
    under(p, {0.96f, 0.62f, 0.25f, 1.0f}, [&](float x, float y) { return std::max(ear(x, y, 30), ear(x, y, kSize - 30)); });
    under(p, {0.99f, 0.87f, 0.72f, 0.9f}, [&](float x, float y) { return disc(x, y, c, c + 4, 60); });
  } else if (set == "gold") {
    // Grey tones mapped onto gold.
    for (int i = 0; i < kSize * kSize; ++i) {
      float* d = &p.px[static_cast<std::size_t>(i) * 4];
      if (d[3] <= 0) continue;
      const float l = (0.30f * d[0] + 0.59f * d[1] + 0.11f * d[2]) / d[3];
      const float t = std::clamp(l * 1.2f, 0.0f, 1.0f);
      const std::array<float, 3> dark = {0.45f, 0.30f, 0.05f};
      const std::array<float, 3> light = {1.0f, 0.90f, 0.45f};
      for (int k = 0; k < 3; ++k) d[k] = (dark[k] + (light[k] - dark[k]) * t) * d[3];
    }
  } else if (set == "glass") {
    // See-through, with a light edge and a highlight.
    for (auto& v : p.px) v *= 0.62f;
    under(p, {0.75f, 0.90f, 1.0f, 0.35f}, [&](float x, float y) { return disc(x, y, c, c, 62); });
    over(p, {1.0f, 1.0f, 1.0f, 0.7f}, [&](float x, float y) { return ring(x, y, c, c, 60, 3); });
    over(p, {1.0f, 1.0f, 1.0f, 0.45f}, [&](float x, float y) { return disc(x, y, 44, 34, 14); });
  }
}

std::vector<std::uint8_t> webp_of(const Picture& p) {
  std::vector<std::uint8_t> rgba(kSize * kSize * 4);
  for (int i = 0; i < kSize * kSize; ++i) {
    const float* s = &p.px[static_cast<std::size_t>(i) * 4];
    const float a = std::clamp(s[3], 0.0f, 1.0f);
    for (int k = 0; k < 3; ++k) {
      const float v = a > 0 ? std::clamp(s[k] / a, 0.0f, 1.0f) : 0.0f;
      rgba[static_cast<std::size_t>(i) * 4 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(std::lround(v * 255));
    }
    rgba[static_cast<std::size_t>(i) * 4 + 3] = static_cast<std::uint8_t>(std::lround(a * 255));
  }
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeRGBA(rgba.data(), kSize, kSize, kSize * 4, 85.0f, &out);
  if (size == 0 || out == nullptr) die("the WebP encoder failed");
  std::vector<std::uint8_t> bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

int make_pictures(const std::vector<std::string>& args) {
  if (args.size() != 3) die("pictures OWN_SETS FONT OUT_DIR");
  const auto sets = read_own_sets(args[0]);
  Font font(args[1]);
  const fs::path out = args[2];
  fs::create_directories(out);
  for (const auto& s : sets) {
    for (const auto& g : s.groups) {
      for (const auto& item : g.items) {
        const bool framed = s.id != "gold" && !(s.id == "melvok" && g.id == "headset");
        Picture pic = font.draw(item.base, framed ? 100 : 112);
        restyle(pic, s.id, g.id);
        const auto bytes = webp_of(pic);
        write_file(out / (item.key + ".webp"), std::string(bytes.begin(), bytes.end()));
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: data ... | pictures ...");
  const std::string mode = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (mode == "data") return make_data(args);
  if (mode == "pictures") return make_pictures(args);
  die("unknown mode " + mode);
}
