#include "shell/keystore.hpp"

#include <libsecret/secret.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "base/data_layout.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.melvok.desktop.Entry",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

constexpr const char* kTarget = "default";
constexpr const char* kApplication = "melvok";

std::string store_error(GError* error) {
  std::string text = "the system's key store: ";
  text += error != nullptr && error->message != nullptr ? error->message : "unknown failure";
  if (error != nullptr) g_error_free(error);
  return text;
}

// The word of a failure of the key-store checks.
std::string ready_word(GError* error) {
  if (error != nullptr) {
    const bool locked = (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) ||
                        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const bool none = (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
    if (locked || none) {
      g_error_free(error);
      return locked ? "keystore_locked" : "keystore_none";
    }
  }
  return store_error(error);
}

SecretService* connect(std::optional<std::string>& word) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) {
    std::fprintf(stderr, "key store: no Secret Service: %s\n",
                 error != nullptr && error->message != nullptr ? error->message : "unknown failure");
    if (error != nullptr) g_error_free(error);
    word = "keystore_missing";
  }
  return service;
}

std::mutex ready_mutex;

}  // namespace

std::string key_store_context() { return kAppIdentifier; }

service::KeyStore system_key_store() { return system_key_store(key_store_context()); }

service::KeyStore system_key_store(std::string context) {
  return service::KeyStore{std::move(context), &secret_get, &secret_set, &secret_delete, &secret_get_bytes,
                           &secret_set_bytes};
}

Result<std::optional<std::string>> secret_get(const std::string& context, const std::string& entry) {
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", context.c_str(), "username",
                                             entry.c_str(), "target", kTarget, nullptr);
  if (error != nullptr) return fail(store_error(error));
  if (value == nullptr) return std::optional<std::string>{};
  std::string out(value);
  secret_password_free(value);
  return std::optional<std::string>(std::move(out));
}

Status secret_set(const std::string& context, const std::string& entry, const std::string& text) {
  GError* error = nullptr;
  const std::string label = "Melvok " + entry;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                                 nullptr, &error, "service", context.c_str(), "username",
                                                 entry.c_str(), "target", kTarget, "application", kApplication,
                                                 nullptr);
  if (!ok || error != nullptr) return fail(store_error(error));
  return {};
}

Result<std::optional<std::string>> secret_get_bytes(const std::string& context, const std::string& entry) {
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", context.c_str(),
                                                          "username", entry.c_str(), "target", kTarget, nullptr);
  if (error != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return fail(store_error(error));
  }
  if (value == nullptr) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::string out(data != nullptr ? data : "", data != nullptr ? length : 0);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(out));
}

Status secret_set_bytes(const std::string& context, const std::string& entry, const std::string& bytes) {
  GError* error = nullptr;
  const std::string label = "Melvok " + entry;
  SecretValue* value =
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
  const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                        nullptr, &error, "service", context.c_str(), "username",
                                                        entry.c_str(), "target", kTarget, "application",
                                                        kApplication, nullptr);
  secret_value_unref(value);
  if (!ok || error != nullptr) return fail(store_error(error));
  return {};
}

Status secret_delete(const std::string& context, const std::string& entry) {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", context.c_str(), "username", entry.c_str(),
                             "target", kTarget, nullptr);
  if (error != nullptr) return fail(store_error(error));
  return {};
}

std::optional<std::string> keystore_ready() {
  std::lock_guard guard(ready_mutex);
  std::optional<std::string> word;
  SecretService* service = connect(word);
  if (service == nullptr) return word;

  GError* error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &error);
  if (error != nullptr) {
    g_object_unref(service);
    return ready_word(error);
  }

  if (collection == nullptr) {
    // No default: make the login keyring the default if there is one.
    if (!secret_service_load_collections_sync(service, nullptr, &error)) {
      g_object_unref(service);
      return ready_word(error);
    }
    GList* all = secret_service_get_collections(service);
    for (GList* it = all; it != nullptr && collection == nullptr; it = it->next) {
      const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(it->data));
      if (path == nullptr || !g_str_has_suffix(path, "/login")) continue;
      GVariant* answer = g_dbus_connection_call_sync(
          g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), "org.freedesktop.secrets", "/org/freedesktop/secrets",
          "org.freedesktop.Secret.Service", "SetAlias", g_variant_new("(so)", "default", path), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (answer == nullptr) continue;
      g_variant_unref(answer);
      collection = secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, nullptr);
    }
    g_list_free_full(all, g_object_unref);
  }

  if (collection == nullptr) {
    std::fprintf(stderr, "key store: no default keyring, asking the desktop to make one\n");
    g_object_unref(service);
    service = connect(word);
    if (service == nullptr) return word;
    collection = secret_collection_create_sync(service, "login", "default", SECRET_COLLECTION_CREATE_NONE, nullptr,
                                               &error);
    if (collection == nullptr) {
      g_object_unref(service);
      if (error == nullptr || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        if (error != nullptr) g_error_free(error);
        return std::string("keystore_none");
      }
      return ready_word(error);
    }
  }

  const bool locked = secret_collection_get_locked(collection);
  g_object_unref(collection);
  if (!locked) {
    g_object_unref(service);
    return std::nullopt;
  }
  g_object_unref(service);
  service = connect(word);
  if (service == nullptr) return word;
  collection = secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &error);
  if (collection == nullptr) {
    g_object_unref(service);
    return error != nullptr ? ready_word(error) : std::string("keystore_none");
  }
  GList* objects = g_list_append(nullptr, collection);
  GList* unlocked = nullptr;
  const gint count = secret_service_unlock_sync(service, objects, nullptr, &unlocked, &error);
  g_list_free(objects);
  g_list_free_full(unlocked, g_object_unref);
  g_object_unref(collection);
  g_object_unref(service);
  if (error != nullptr) return ready_word(error);
  if (count < 1) return std::string("keystore_locked");
  return std::nullopt;
}

}  // namespace melvok_desktop
