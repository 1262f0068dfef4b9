// Packs the page into the program. The page's sources are first joined into the files the
// program serves, written to <output folder>/files (the browser tests serve that folder):
//   - index.html, i18n.js and ticker.js of the top folder, and the folders assets/ and
//     sounds/, as they are;
//   - core/ground.js, core/markup.js and every core/<name>-core.js: top-level files of the
//     same name;
//   - main.js: the other scripts of core/ (sorted by name), then the scripts of each feature
//     folder (every other folder; folders and files sorted, app/ last);
//   - style.css: the style sheets of app/ first, then those of the other folders (sorted);
//   - i18n/<tag>.js: the <tag>.json dictionaries of the i18n/ folders (the top one and each
//     feature folder's) merged into one table; a text given two translations fails;
//   - sounds.js (with --sounds <folder>): every .wav file of the folder as a data: address in
//     `Melvok.sounds`, keyed by its name without ".wav". The web view's media player loads
//     nothing from the page's own scheme, so the page plays its tones from these addresses.
// Then every served file is compressed with brotli into one blob (pulled into the binary with
// .incbin) with a small index of paths, offsets and sizes.
//
// usage: pagepack <ui folder> <output folder> [--sounds <folder>] [<prefix>=<folder>]...
// Each extra folder is packed under the given path prefix (for files made at build time).
// writes: files/, page_blob.bin, page_blob.S, page_index.cpp, page.deps (one input path a line)
#include <brotli/encode.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

bool already_compressed(const std::string& ext) {
  return ext == ".webp" || ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".woff2" || ext == ".gif";
}

std::vector<unsigned char> compress(const std::vector<unsigned char>& in, int quality) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(in.size());
  if (out_size == 0) out_size = in.size() + 1024;
  std::vector<unsigned char> out(out_size);
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(), in.data(), &out_size,
                             out.data())) {
    std::cerr << "pagepack: brotli failed\n";
    std::exit(1);
  }
  out.resize(out_size);
  return out;
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void write_if_changed(const fs::path& p, const std::string& text) {
  std::ifstream in(p, std::ios::binary);
  std::string old((std::istreambuf_iterator<char>(in)), {});
  if (in && old == text) return;
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_text(const fs::path& p) {
  const auto bytes = read_all(p);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<fs::path> sorted_files(const fs::path& folder, const std::string& ext) {
  std::vector<fs::path> out;
  if (!fs::is_directory(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && e.path().extension() == ext && !name.starts_with(".")) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "pagepack: " << why << "\n";
  std::exit(2);
}

// Folders of ui/ that are not feature folders.
bool special_folder(const std::string& name) {
  return name == "core" || name == "i18n" || name == "assets" || name == "sounds" || name == "node_modules" ||
         name == "test" || name.starts_with(".");
}

// Joins the page's sources into `files`, the folder of served files. `inputs` gets every
// source read.
void join_page(const fs::path& ui, const fs::path& files, std::vector<fs::path>& inputs) {
  fs::remove_all(files);
  fs::create_directories(files / "i18n");
  auto put = [&files](const std::string& name, const std::string& text) {
    std::ofstream(files / name, std::ios::binary) << text;
  };
  auto join = [&inputs](const std::vector<fs::path>& parts) {
    std::string text;
    for (const auto& p : parts) {
      inputs.push_back(p);
      text += read_text(p);
      if (!text.empty() && text.back() != '\n') text += '\n';
    }
    return text;
  };

  for (const char* name : {"index.html", "i18n.js", "ticker.js"}) {
    if (!fs::is_regular_file(ui / name)) fail(std::string("no ") + name);
    put(name, join({ui / name}));
  }
  for (const char* folder : {"assets", "sounds"}) {
    if (!fs::is_directory(ui / folder)) continue;
    for (const auto& e : fs::recursive_directory_iterator(ui / folder)) {
      if (!e.is_regular_file() || e.path().filename().string().starts_with(".")) continue;
      const auto target = files / fs::relative(e.path(), ui);
      fs::create_directories(target.parent_path());
      fs::copy_file(e.path(), target);
      inputs.push_back(e.path());
    }
  }

  std::vector<fs::path> main_parts;
  for (const auto& p : sorted_files(ui / "core", ".js")) {
    const std::string name = p.filename().string();
    if (name == "ground.js" || name == "markup.js" || name.ends_with("-core.js")) {
      put(name, join({p}));
    } else {
      main_parts.push_back(p);
    }
  }
  std::vector<std::string> features;
  for (const auto& e : fs::directory_iterator(ui)) {
    const std::string name = e.path().filename().string();
    if (e.is_directory() && !special_folder(name)) features.push_back(name);
  }
  std::sort(features.begin(), features.end(), [](const std::string& a, const std::string& b) {
    return (a == "app") != (b == "app") ? b == "app" : a < b;
  });
  std::vector<fs::path> css_parts = sorted_files(ui / "app", ".css");
  std::vector<fs::path> dictionaries;
  for (const auto& f : features) {
    for (const auto& p : sorted_files(ui / f, ".js")) main_parts.push_back(p);
    if (f != "app") {
      for (const auto& p : sorted_files(ui / f, ".css")) css_parts.push_back(p);
    }
  }
  put("main.js", join(main_parts));
  put("style.css", join(css_parts));

  // Dictionaries: one table a language, from every i18n/ folder.
  std::map<std::string, std::map<std::string, std::string>> tables;
  std::vector<fs::path> folders{ui / "i18n"};
  for (const auto& f : features) folders.push_back(ui / f / "i18n");
  for (const auto& folder : folders) {
    for (const auto& p : sorted_files(folder, ".json")) {
      inputs.push_back(p);
      const auto table = nlohmann::json::parse(read_text(p), nullptr, false);
      if (!table.is_object()) fail(p.string() + " is not a JSON object");
      auto& into = tables[p.stem().string()];
      for (const auto& [key, value] : table.items()) {
        if (!value.is_string()) fail(p.string() + ": \"" + key + "\" is not a text");
        const auto [it, fresh] = into.emplace(key, value.get<std::string>());
        if (!fresh && it->second != value.get<std::string>()) {
          fail(p.string() + ": \"" + key + "\" is translated twice, differently");
        }
      }
    }
  }
  for (const auto& [tag, table] : tables) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, value] : table) object[key] = value;
    put("i18n/" + tag + ".js", "window.MelvokI18n.add(" + nlohmann::json(tag).dump() + ", " +
                                   object.dump() + ");\n");
  }
}

// The script that hands the page the tones of `folder` as data: addresses.
std::string sounds_script(const fs::path& folder, std::vector<fs::path>& inputs) {
  if (!fs::is_directory(folder)) fail("no sounds folder " + folder.string());
  const auto wavs = sorted_files(folder, ".wav");
  if (wavs.empty()) fail("no .wav file in " + folder.string());
  std::string text =
      "// Made by pagepack from the tones the build synthesised: do not edit.\n"
      "(function () {\n  'use strict';\n  const M = (window.Melvok = window.Melvok || {});\n"
      "  M.sounds = Object.freeze({\n";
  for (const auto& p : wavs) {
    inputs.push_back(p);
    const auto bytes = read_all(p);
    if (bytes.empty()) fail(p.string() + " is empty");
    std::string base64(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(base64.data(), base64.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    base64.resize(base64.size() - 1);  // the closing NUL
    text += "    " + nlohmann::json(p.stem().string()).dump() + ": 'data:audio/wav;base64," + base64 + "',\n";
  }
  return text + "  });\n})();\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: pagepack <ui folder> <output folder> [--sounds <folder>] [<prefix>=<folder>]...\n";
    return 2;
  }
  const fs::path ui = argv[1];
  const fs::path out = argv[2];
  fs::create_directories(out);

  // (page path, file on disk), sorted by page path.
  std::vector<std::pair<std::string, fs::path>> files;
  auto add_folder = [&files](const fs::path& root, const std::string& prefix) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      const std::string name = e.path().filename().string();
      if (name.starts_with(".") || name.ends_with("~")) continue;
      const auto rel = fs::relative(e.path(), root);
      files.emplace_back(prefix + "/" + rel.generic_string(), e.path());
    }
  };
  std::vector<fs::path> inputs;
  join_page(ui, out / "files", inputs);
  std::vector<std::string> extras;
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) != "--sounds") {
      extras.emplace_back(argv[i]);
    } else if (i + 1 == argc) {
      fail("--sounds wants a folder");
    } else {
      std::ofstream(out / "files" / "sounds.js", std::ios::binary) << sounds_script(argv[++i], inputs);
    }
  }
  add_folder(out / "files", "");
  for (const auto& extra : extras) {
    const auto eq = extra.find('=');
    if (eq == std::string::npos || eq == 0 || !fs::is_directory(extra.substr(eq + 1))) {
      std::cerr << "pagepack: bad extra folder " << extra << "\n";
      return 2;
    }
    std::string prefix = extra.substr(0, eq);
    if (!prefix.starts_with("/")) prefix.insert(prefix.begin(), '/');
    add_folder(extra.substr(eq + 1), prefix);
  }
  std::sort(files.begin(), files.end());
  for (std::size_t i = 1; i < files.size(); ++i) {
    if (files[i].first == files[i - 1].first) {
      std::cerr << "pagepack: two files for " << files[i].first << "\n";
      return 2;
    }
  }

  std::ofstream blob(out / "page_blob.bin", std::ios::binary);
  std::ostringstream index;
  std::ostringstream deps;
  index << "// Generated by pagepack: do not edit.\n#include \"shell/page.hpp\"\n\n"
        << "extern \"C\" const unsigned char melvok_page_blob[];\n\n"
        << "namespace melvok_desktop::shell {\n\nconst PageEntry kPageEntries[] = {\n";
  for (const auto& p : inputs) deps << fs::absolute(p).string() << "\n";
  std::size_t offset = 0;
  std::size_t total_plain = 0;
  for (const auto& [key, f] : files) {
    const auto plain = read_all(f);
    std::string ext = f.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    const auto packed = compress(plain, already_compressed(ext) ? 0 : 9);
    blob.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
    index << "  {" << c_string(key) << ", " << offset << ", " << packed.size() << ", " << plain.size() << "},\n";
    if (!f.string().starts_with((out / "files").string())) deps << fs::absolute(f).string() << "\n";
    offset += packed.size();
    total_plain += plain.size();
  }
  index << "};\n\nconst std::size_t kPageEntryCount = " << files.size() << ";\n"
        << "const unsigned char* const kPageBlob = melvok_page_blob;\n"
        << "const std::size_t kPageBlobSize = " << offset << ";\n\n}  // namespace melvok_desktop::shell\n";
  blob.close();
  write_if_changed(out / "page_index.cpp", index.str());
  write_if_changed(out / "page.deps", deps.str());
  std::ostringstream asm_text;
  asm_text << "  .section .rodata\n  .global melvok_page_blob\n  .type melvok_page_blob, @object\n"
           << "  .balign 16\nmelvok_page_blob:\n  .incbin \"" << fs::absolute(out / "page_blob.bin").string()
           << "\"\n  .byte 0\n  .size melvok_page_blob, .-melvok_page_blob\n"
           << "  .section .note.GNU-stack,\"\",@progbits\n";
  write_if_changed(out / "page_blob.S", asm_text.str());
  std::cout << "pagepack: " << files.size() << " files, " << total_plain << " bytes, " << offset << " packed\n";
  return 0;
}
