// The settings store: the user settings kept in config.json in the application folder, and the
// Steam paths found by the last detection of this run, kept in memory only.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "backend/json.h"
#include "backend/result.h"

namespace tarnwick {

// The user settings before anything was saved.
extern const Json DEFAULT_USER_CONFIG;
// The detected Steam paths before any detection.
extern const Json DEFAULT_STEAM_CONFIG;

// The one store of a run: the settings object of config.json, which holds member "user" and
// every other top-level member that the file held when it was read, and the detected Steam
// paths. Its members are guarded by a lock of its own, so that it can be shared between
// threads; what it hands out are copies.
class Config {
 public:
  // Reads the settings from `file` (default: config.json of data_dir()): the defaults merged
  // with the file, the defaults alone when the file is missing, unreadable or not JSON (a
  // byte-order mark included). Fails when the file holds bytes that are not UTF-8, or JSON that
  // is not an object.
  static Result<std::unique_ptr<Config>> open(std::optional<std::string> file = std::nullopt);
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // The settings file.
  const std::string& file() const { return config_file_; }
  // A copy of the whole settings object.
  Json settings() const;
  // Writes the whole settings object to file(); the operating system's error, if any.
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
  Config(std::string file, Json settings);

  const std::string config_file_;
  mutable std::mutex mutex_;
  Json steam_config_ = DEFAULT_STEAM_CONFIG;
  Json config_;
};

// The store of this run, created (and config.json read) at the first call. A failed creation
// leaves no store, so the next call tries again.
Result<Config*> get_config();
// Saves a posted body into `store`: its member "user" when it has one, else the body itself.
// Fails with "保存失败" when the file cannot be written, with the reason when user data whose
// "options" or "appearance" is not an object is refused. User data that is no object is a
// caller's fault: it throws, changing nothing.
Result<> save_config(Config& store, const Json& body);

// Removes what saves of config.json left behind when their process was ended part-way;
// called at start-up.
void remove_stale_config_temps();

// The text of config.json: 4-space indentation, non-ASCII as itself, the platform's line end,
// no final line break.
std::string config_text(const Json& settings);

}  // namespace tarnwick
