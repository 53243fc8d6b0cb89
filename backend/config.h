// The settings store: the user settings kept in config.json in the application folder, and the
// Steam paths found by the last detection of this run, kept in memory only.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "backend/json.h"
#include "backend/task_messages.h"

namespace tarnwick {

// The user settings before anything was saved.
extern const Json DEFAULT_USER_CONFIG;
// The detected Steam paths before any detection.
extern const Json DEFAULT_STEAM_CONFIG;

// The one store of a run. `config` holds member "user" and every other top-level member that
// config.json held when it was read. The fields are guarded by an internal lock: use the
// member functions once the store is shared.
class Config {
 public:
  // Reads the settings from `file` (default: config.json of data_dir()). Throws when
  // the file holds JSON that is not an object, or bytes that are not UTF-8.
  explicit Config(std::optional<std::string> file = std::nullopt);
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  std::string config_file;
  Json steam_config = DEFAULT_STEAM_CONFIG;
  Json config;

  // Defaults merged with the file; the defaults alone when the file is missing, unreadable or
  // not JSON (a byte-order mark included).
  Json load_config() const;
  // Writes the whole settings object to config_file; the operating system's error, if any.
  std::error_code save() const;
  // Deep merge: a copy of `defaults` with every member of `loaded` laid over it, objects merged
  // where both sides hold one. Throws std::invalid_argument when `loaded` is not an object.
  static Json merge_config(const Json& defaults, const Json& loaded);
  // {"user": the user settings, "steam": the detected Steam paths}.
  Json get_full_config() const;
  // Takes "workshop_path" and "wallpaper_projects_my" of a detection result.
  void update_steam_config(const Json& detection);
  // Replaces the user settings by the defaults merged with `user`; throws, changing nothing,
  // when `user` is not an object.
  void replace_user(const Json& user);

 private:
  mutable std::mutex mutex_;
};

// The store of this run, created (and config.json read) at the first call. A failed creation
// throws and leaves no store, so the next call tries again.
Config& get_config();
// Saves a posted body: its member "user" when it has one, else the body itself. The result is
// why it was not saved, nothing on success: "保存失败" when the file cannot be written, the reason
// when user data whose "options" or "appearance" is not an object is refused.
std::optional<Message> save_config(const Json& body);
// Hands a detection result to the store.
void update_steam(const Json& detection);

// Removes what saves of config.json left behind when their process was ended part-way;
// called at start-up.
void remove_stale_config_temps();

// The text of config.json: 4-space indentation, non-ASCII as itself, the platform's line end,
// no final line break.
std::string config_text(const Json& settings);

}  // namespace tarnwick
