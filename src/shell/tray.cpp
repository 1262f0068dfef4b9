#include "shell/tray.hpp"

#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/atomic_write.hpp"
#include "shell/tray_probe.hpp"

namespace melvok_desktop::shell {
namespace {

namespace fs = std::filesystem;

// The indicator library's entry points, looked up by name once; the library stays loaded for
// the life of the process (its object type is registered with GLib).
struct IndicatorLib {
  using Indicator = void;
  Indicator* (*make_with_path)(const char* id, const char* icon_name, int category, const char* theme_path) = nullptr;
  void (*status_set)(Indicator*, int status) = nullptr;
  void (*menu_set)(Indicator*, GtkMenu* menu) = nullptr;
  void (*label_set)(Indicator*, const char* label, const char* guide) = nullptr;
  void (*title_set)(Indicator*, const char* title) = nullptr;
  void (*icon_set)(Indicator*, const char* icon_name, const char* description) = nullptr;
  void (*theme_path_set)(Indicator*, const char* path) = nullptr;
};

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusPassive = 0;
constexpr int kStatusActive = 1;

template <class F>
bool symbol(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  return out != nullptr;
}

const IndicatorLib* indicator_lib() {
  static const std::optional<IndicatorLib> lib = []() -> std::optional<IndicatorLib> {
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1", "libayatana-appindicator3.so",
                             "libappindicator3.so"}) {
      void* handle = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
      if (handle == nullptr) continue;
      IndicatorLib l;
      if (symbol(handle, "app_indicator_new_with_path", l.make_with_path) &&
          symbol(handle, "app_indicator_set_status", l.status_set) &&
          symbol(handle, "app_indicator_set_menu", l.menu_set) &&
          symbol(handle, "app_indicator_set_label", l.label_set) &&
          symbol(handle, "app_indicator_set_title", l.title_set) &&
          symbol(handle, "app_indicator_set_icon_full", l.icon_set) &&
          symbol(handle, "app_indicator_set_icon_theme_path", l.theme_path_set)) {
        return l;
      }
      dlclose(handle);
    }
    return std::nullopt;
  }();
  return lib ? &*lib : nullptr;
}

// The private folder the pictures are handed over in: "melvok-tray" in the user's runtime
// folder, ours alone (0700, no link).
std::optional<fs::path> picture_folder() {
  const fs::path folder = fs::path(g_get_user_runtime_dir()) / "melvok-tray";
  if (make_private_folders(folder)) return std::nullopt;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return std::nullopt;
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
  return folder;
}

std::optional<std::string> png_bytes(const TrayPicture& picture) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgba.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4) {
    return std::nullopt;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(picture.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, picture.width,
                                               picture.height, picture.width * 4, nullptr, nullptr);
  if (pixbuf == nullptr) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return std::nullopt;
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

// Each picture gets a name of its own: the desktop's tray keeps pictures by name.
std::atomic<std::uint64_t> picture_counter{0};

struct PictureFile {
  fs::path path;
  std::string icon_name;  // the file's name without ".png", as the icon theme path finds it
};

std::optional<PictureFile> picture_write(const std::string& id, const TrayPicture& picture) {
  auto folder = picture_folder();
  auto bytes = png_bytes(picture);
  if (!folder || !bytes) return std::nullopt;
  PictureFile file;
  file.icon_name = id + "-" + std::to_string(::getpid()) + "-" + std::to_string(picture_counter.fetch_add(1) + 1);
  file.path = *folder / (file.icon_name + ".png");
  if (atomic_write(file.path, *bytes)) return std::nullopt;
  return file;
}

void picture_remove(const std::optional<PictureFile>& file) {
  if (!file) return;
  std::error_code ignored;
  fs::remove(file->path, ignored);
}

// ---- menus

struct ItemHook {
  std::shared_ptr<TrayActivate> activate;
  std::string id;
};

void item_activated(GtkMenuItem*, gpointer data) {
  auto* hook = static_cast<ItemHook*>(data);
  if (hook->activate && *hook->activate) (*hook->activate)(hook->id);
}

class GtkTrayMenu final : public TrayMenu {
 public:
  explicit GtkTrayMenu(GtkWidget* menu) : menu_(menu) {}
  ~GtkTrayMenu() override {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    // The entries' accelerator labels let go of the group as they are destroyed: it must
    // outlive them.
    if (accels_ != nullptr) g_object_unref(accels_);
  }
  GtkTrayMenu(const GtkTrayMenu&) = delete;
  GtkTrayMenu& operator=(const GtkTrayMenu&) = delete;

  void text_set(std::string_view id, const std::string& text) override {
    auto found = entries_.find(std::string(id));
    if (found != entries_.end()) gtk_menu_item_set_label(GTK_MENU_ITEM(found->second), text.c_str());
  }

  GtkMenu* menu() const { return GTK_MENU(menu_); }
  void entry_keep(const std::string& id, GtkWidget* item) { entries_.emplace(id, item); }
  // The shortcut's group, made with the first entry that shows it.
  GtkAccelGroup* accels() {
    if (accels_ == nullptr) {
      accels_ = gtk_accel_group_new();
      gtk_menu_set_accel_group(GTK_MENU(menu_), accels_);
    }
    return accels_;
  }

 private:
  GtkWidget* menu_;
  GtkAccelGroup* accels_ = nullptr;
  std::map<std::string, GtkWidget*> entries_;
};

// ---- indicators

class AppIndicatorTray final : public TrayIndicator {
 public:
  AppIndicatorTray(const IndicatorLib& lib, void* handle, std::string id, std::optional<PictureFile> picture)
      : lib_(lib), handle_(handle), id_(std::move(id)), picture_(std::move(picture)) {}
  ~AppIndicatorTray() override {
    lib_.status_set(handle_, kStatusPassive);
    g_object_unref(handle_);
    picture_remove(picture_);
  }
  AppIndicatorTray(const AppIndicatorTray&) = delete;
  AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;

  void active_set(bool active) override { lib_.status_set(handle_, active ? kStatusActive : kStatusPassive); }

  void menu_set(const std::shared_ptr<TrayMenu>& menu) override {
    auto* gtk_menu = dynamic_cast<GtkTrayMenu*>(menu.get());
    if (gtk_menu == nullptr) return;
    lib_.menu_set(handle_, gtk_menu->menu());
    menu_ = menu;
  }

  void label_set(const std::string& label) override {
    lib_.label_set(handle_, label.empty() ? nullptr : label.c_str(), label.empty() ? nullptr : label.c_str());
  }

  void title_set(const std::string& title) override { lib_.title_set(handle_, title.c_str()); }

  void picture_set(const TrayPicture& picture) override {
    auto file = picture_write(id_, picture);
    if (!file) return;
    lib_.theme_path_set(handle_, file->path.parent_path().c_str());
    lib_.icon_set(handle_, file->icon_name.c_str(), "");
    picture_remove(picture_);
    picture_ = std::move(file);
  }

 private:
  const IndicatorLib& lib_;
  void* handle_;
  std::string id_;
  std::optional<PictureFile> picture_;
  std::shared_ptr<TrayMenu> menu_;
};

class GtkTrayFactory final : public TrayFactory {
 public:
  std::unique_ptr<TrayIndicator> indicator_make(const std::string& id, const TrayPicture& picture) override {
    const IndicatorLib* lib = indicator_lib();
    if (lib == nullptr) return nullptr;
    // Without a watcher nothing shows the icon, and the library's stand-in for that case (a
    // status icon of its own) reads freed memory: no icon is made then.
    if (!tray_watcher_wait(0)) return nullptr;
    auto file = picture_write(id, picture);
    const std::string folder = file ? file->path.parent_path().string() : std::string();
    void* handle = lib->make_with_path(id.c_str(), file ? file->icon_name.c_str() : "", kCategoryApplicationStatus,
                                       file ? folder.c_str() : nullptr);
    if (handle == nullptr) {
      picture_remove(file);
      return nullptr;
    }
    lib->status_set(handle, kStatusActive);
    return std::make_unique<AppIndicatorTray>(*lib, handle, id, std::move(file));
  }

  std::shared_ptr<TrayMenu> menu_make(const std::vector<TrayMenuItem>& items, TrayActivate activate) override {
    GtkWidget* widget = gtk_menu_new();
    if (widget == nullptr) return nullptr;
    g_object_ref_sink(widget);
    auto menu = std::make_shared<GtkTrayMenu>(widget);
    auto shared_activate = std::make_shared<TrayActivate>(std::move(activate));
    for (const TrayMenuItem& item : items) {
      GtkWidget* line = nullptr;
      if (item.kind == TrayMenuItem::Kind::separator) {
        line = gtk_separator_menu_item_new();
      } else {
        line = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(line, item.enabled ? TRUE : FALSE);
        if (item.mute_accel) {
          gtk_widget_add_accelerator(line, "activate", menu->accels(), GDK_KEY_m,
                                     static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK),
                                     GTK_ACCEL_VISIBLE);
        }
        if (item.enabled) {
          g_signal_connect_data(line, "activate", G_CALLBACK(item_activated), new ItemHook{shared_activate, item.id},
                                [](gpointer data, GClosure*) { delete static_cast<ItemHook*>(data); },
                                static_cast<GConnectFlags>(0));
        }
        if (!item.id.empty()) menu->entry_keep(item.id, line);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(widget), line);
      gtk_widget_show(line);
    }
    return menu;
  }
};

}  // namespace

TrayFactory& tray_factory_real() {
  static GtkTrayFactory factory;
  return factory;
}

}  // namespace melvok_desktop::shell
