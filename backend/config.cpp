#include "backend/config.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "backend/data_dir.h"
#include "backend/extract_options.h"
#include "backend/service_messages.h"
#include "base/file_read.h"
#include "base/paths.h"
#include "platform/atomic_file.h"

namespace tarnwick {

// The RePKG path and the extraction options default to what a task takes without them.
const Json DEFAULT_USER_CONFIG = {
    {"inputPath", ""},
    {"outputPath", ""},
    {"repkgPath", DEFAULT_REPKG_PATH},
    {"options", ExtractOptions{}.to_json()},
    {"appearance", {{"backgroundImage", ""}, {"backgroundOpacity", 0.15}, {"backgroundBlur", 0}}},
};

const Json DEFAULT_STEAM_CONFIG = {{"inputPath", ""}, {"outputPath", ""}};

namespace {

#ifdef _WIN32
constexpr const char* LINE_END = "\r\n";
#else
constexpr const char* LINE_END = "\n";
#endif

const char* const NOT_AN_OBJECT = "settings to merge are not a JSON object";

// Guards the creation of the store and each save.
std::mutex config_mutex;
std::unique_ptr<Config> config_instance;

Result<Config*> get_config_locked() {
  if (!config_instance) {
    auto opened = Config::open();
    if (!opened) return failure(opened.error());
    config_instance = std::move(opened.value());
  }
  return config_instance.get();
}

std::string default_config_file() { return join_path(data_dir(), "config.json"); }

// Defaults merged with the file at `file`.
Result<Json> read_settings(const std::string& file) {
  Json defaults = {{"user", DEFAULT_USER_CONFIG}};
  std::error_code ec;
  auto status = std::filesystem::status(fs_path(file), ec);
  if (!std::filesystem::exists(status)) return defaults;

  std::string text;
  if (read_whole_file(file, text)) return defaults;
  if (!is_valid_utf8(text)) return failure("config.json is not valid UTF-8");
  // The JSON reader would skip a byte-order mark; the file format has none, so such a file
  // counts as not JSON.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return defaults;
  Json loaded = parse_json(text);
  if (loaded.is_discarded()) return defaults;
  if (!loaded.is_object()) return failure(NOT_AN_OBJECT);
  return Config::merge_config(defaults, loaded);
}

}  // namespace

void remove_stale_config_temps() { remove_stale_temp_files(default_config_file()); }

Config::Config(std::string file, Json settings)
    : config_file_(std::move(file)), config_(std::move(settings)) {}

Result<std::unique_ptr<Config>> Config::open(std::optional<std::string> file) {
  std::string path = file ? *file : default_config_file();
  auto settings = read_settings(path);
  if (!settings) return failure(settings.error());
  return std::unique_ptr<Config>(new Config(std::move(path), std::move(settings.value())));
}

Json Config::merge_config(const Json& defaults, const Json& loaded) {
  if (!loaded.is_object()) throw std::invalid_argument(NOT_AN_OBJECT);
  Json result = defaults;
  for (const auto& [key, value] : loaded.items()) {
    auto it = result.find(key);
    if (it != result.end() && it->is_object() && value.is_object())
      *it = merge_config(*it, value);
    else
      result[key] = value;
  }
  return result;
}

std::string config_text(const Json& settings) {
  std::string text = settings.dump(4, ' ', false, Json::error_handler_t::replace);
  // Raw line breaks only come from the layout: those inside texts are escaped.
  if (std::string_view(LINE_END) == "\n") return text;
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += LINE_END;
    else
      out += c;
  }
  return out;
}

Json Config::settings() const {
  std::lock_guard lock(mutex_);
  return config_;
}

std::error_code Config::save() const {
  return replace_file_contents(config_file_, config_text(settings()));
}

void Config::replace_user(const Json& user) {
  Json merged = merge_config(DEFAULT_USER_CONFIG, user);
  std::lock_guard lock(mutex_);
  config_["user"] = std::move(merged);
}

Json Config::get_full_config() const {
  std::lock_guard lock(mutex_);
  auto user = config_.find("user");
  return {{"user", user == config_.end() ? Json() : *user}, {"steam", steam_config_}};
}

void Config::update_steam_config(const Json& detection) {
  Json paths = {{"inputPath", member_or(detection, "workshop_path", "")},
                {"outputPath", member_or(detection, "wallpaper_projects_my", "")}};
  std::lock_guard lock(mutex_);
  steam_config_ = std::move(paths);
}

Result<Config*> get_config() {
  std::lock_guard lock(config_mutex);
  return get_config_locked();
}

Result<> save_config(Config& store, const Json& body) {
  std::lock_guard lock(config_mutex);
  bool wrapped = body.is_object() && body.contains("user");
  const Json& user = wrapped ? body.at("user") : body;
  // The nested settings are objects wherever they are read: a save that would put another
  // kind there (a list, a text, null) is refused and changes nothing.
  if (user.is_object()) {
    for (const char* key : {"options", "appearance"}) {
      auto it = user.find(key);
      if (it != user.end() && !it->is_object())
        return failure(service_messages::setting_not_object(key));
    }
  }
  // The merge throws for user data that is no object, before anything has changed.
  store.replace_user(user);
  if (const std::error_code error = store.save()) return failure(service_messages::save_failed());
  return {};
}

}  // namespace tarnwick
