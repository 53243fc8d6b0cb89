/*
 * Words the program's answers as messages that pair a key with Chinese text and, where a value is
 * quoted, with the params from which a page can build its own wording. Constant messages go
 * through fixed, those with values through with. Three functions choose among messages:
 * system_failure by error category, verdict_word by status and skipped_reason by the scanner's
 * reason. No state is kept, so calls may come in any order. Keys must survive a rewording, because
 * pages look messages up by them.
 */
#include "backend/service_messages.h"

#include "platform/error_text.h"
#include "platform/platform_error.h"

namespace tarnwick::service_messages {

namespace {

// The params are an empty object rather than null, so a reader can handle them as it does those of
// a message with values.
Message fixed(const char* key, const char* text) { return {key, Json::object(), text}; }

// The caller writes a value twice, into the params and into the text; if the two differ, a page
// drawing by key and the log disagree. For example, body_too_large(16) gives {"mb": 16} and a text
// naming 16 MB.
Message with(const char* key, Json params, std::string text) {
  return {key, std::move(params), std::move(text)};
}

}  // namespace

Message path_required() { return fixed("request.path_required", "路径不能为空"); }
Message bad_params() { return fixed("request.bad_params", "参数格式不正确"); }
Message body_too_large(std::size_t limit_mb) {
  return with("request.body_too_large", Json{{"mb", limit_mb}},
              "请求体过大（上限 " + std::to_string(limit_mb) + " MB）");
}

Message owner_only() { return fixed("request.owner_only", "只有启动 Tarnwick 的用户可以使用它"); }
Message too_many_connections() {
  return fixed("request.too_many_connections", "连接数已达上限，请稍后再试");
}
Message header_empty(const std::string& name) {
  return with("request.header_empty", Json{{"name", name}}, "请求头 " + name + " 为空");
}
Message header_repeated(const std::string& name) {
  return with("request.header_repeated", Json{{"name", name}}, "请求头 " + name + " 重复");
}
Message bad_fetch_site() {
  return fixed("request.bad_fetch_site", "请求头 Sec-Fetch-Site 的值无效");
}
Message body_broken() { return fixed("request.body_broken", "请求体不完整或格式错误"); }
Message body_not_json() { return fixed("request.body_not_json", "请求体不是有效的 JSON"); }
Message too_many_log_streams(int limit) {
  return with("request.too_many_log_streams", Json{{"n", limit}},
              "日志流已达上限（" + std::to_string(limit) + " 个），请关闭其他页面后再试");
}

Message root_only() {
  return fixed("request.root_only",
               "以 root 身份运行: 只有以 root 身份运行的程序可以使用 Tarnwick");
}

// The category is tested before the number, since the same number means different things in
// different categories. Platform codes get their own keys, the opener's code is read as an exit
// status, and anything else takes the system's text.
Message system_failure(const std::error_code& ec) {
  if (ec.category() == platform_category()) {
    // There is no default label: a platform code without a case leaves the switch and reaches the
    // numbered message below it.
    switch (static_cast<PlatformError>(ec.value())) {
      case PlatformError::no_program:
        return fixed("platform.no_program", "没有要运行的程序");
      case PlatformError::output_unreadable:
        return fixed("platform.output_unreadable", "无法读取子进程的输出");
      case PlatformError::no_launcher:
        return fixed("platform.no_launcher",
                     "找不到可运行的 tarnwick-launch（它应在 Tarnwick 程序所在的文件夹中）");
      case PlatformError::no_window:
      case PlatformError::dialog_open:
        // The window module's own reasons, shown as they stand as before.
        return plain_text(ec.message());
      case PlatformError::outside_folder:
        // The extraction task's alone, which logs such a file as a link left out.
        return plain_text(ec.message());
    }
    return with("platform.error", Json{{"code", ec.value()}},
                "平台错误 " + std::to_string(ec.value()));
  }
  // Here the value is the exit status of xdg-open, not an error number, so error_text would
  // describe it wrongly.
  if (ec.category() == opener_category())
    return with("platform.opener_failed", Json{{"status", ec.value()}},
                "无法打开文件管理器（xdg-open 退出状态 " + std::to_string(ec.value()) + "）");
  // This message comes from task_messages, so its key is not defined among those here.
  return task_messages::system_error(error_text(ec));
}

// Empty, not text and missing are separate keys for the input path, and again for the output path,
// so a page can name the exact fault.
Message input_required() { return fixed("scan.input_required", "输入路径不能为空"); }
Message input_not_text() { return fixed("scan.input_not_text", "输入路径必须是文本"); }
Message input_missing() { return fixed("scan.input_missing", "输入路径不存在"); }
Message output_required() { return fixed("scan.output_required", "输出路径不能为空"); }
Message output_not_text() { return fixed("scan.output_not_text", "输出路径必须是文本"); }
Message output_missing() { return fixed("scan.output_missing", "输出路径不存在"); }
Message cache_cleared() { return fixed("scan.cache_cleared", "缓存已清除"); }
// The scanner's folder_name takes this text as the project's folder name when a path yields no
// plain one. The wording must therefore stay usable as a single folder name, without separators.
Message root_folder_name() { return fixed("scan.root_folder", "根目录"); }

Message task_started() { return fixed("task.started", "任务已开始"); }
Message task_already_running() { return fixed("task.already_running", "已有提取任务正在运行"); }

// The accepted values are spelled out in the text, so a new naming choice has to be added here as
// well.
Message output_names_unknown() {
  return fixed("request.output_names", "输出文件夹命名只能是 id、title 或 title_id");
}

Message none_selected() { return fixed("files.none_selected", "未指定要删除的项目"); }
Message dir_paths_not_list() {
  return fixed("files.dir_paths_not_list", "\"dirPaths\" 必须是文件夹路径文本的列表");
}
Message path_not_text() { return fixed("files.path_not_text", "路径必须是文本"); }
Message path_missing() { return fixed("files.path_missing", "路径不存在"); }
Message folder_missing() { return fixed("files.folder_missing", "目录不存在"); }
Message root_or_home() { return fixed("files.root_or_home", "不能删除根目录或用户主目录"); }
Message program_folder() {
  return fixed("files.program_folder", "不能删除程序所在的目录或其上级目录");
}
Message folder_link() { return fixed("files.folder_link", "不能删除指向文件夹的链接"); }

Message no_file_chosen() { return fixed("backgrounds.no_file", "未选择文件"); }
Message file_unnamed() { return fixed("backgrounds.file_unnamed", "文件名为空"); }
Message file_name_required() { return fixed("backgrounds.name_required", "文件名不能为空"); }
Message unsupported_image() { return fixed("backgrounds.unsupported", "不支持的图片格式"); }
Message file_missing() { return fixed("backgrounds.file_missing", "文件不存在"); }

Message save_failed() { return fixed("settings.save_failed", "保存失败"); }
Message setting_not_object(const std::string& key) {
  return with("settings.not_object", Json{{"name", key}},
              "设置格式错误：\"" + key + "\" 必须是对象");
}

Message quit_from_browser_only() {
  return fixed("program.quit_browser_only", "只有在浏览器中打开页面时才能从页面退出 Tarnwick");
}
Message quitting() { return fixed("program.quitting", "Tarnwick 正在退出"); }
Message no_log_folder() { return fixed("program.no_log_folder", "没有日志文件夹"); }

Message full_path_required() {
  return fixed("folders.full_path_required", "请给出完整的文件夹路径");
}
Message no_such_folder() { return fixed("folders.missing", "文件夹不存在"); }
Message not_a_folder() { return fixed("folders.not_a_folder", "不是文件夹"); }

// The three known words are also the values that project_verdict.h documents for "verdict", so a
// rewording reaches that field's readers too. Any other status, an empty one included, becomes the
// unknown word instead of failing.
Message verdict_word(const std::string& status) {
  if (status == "complete") return fixed("verdict.complete", "完整");
  if (status == "partial") return fixed("verdict.partial", "部分");
  if (status == "failed") return fixed("verdict.failed", "无法提取");
  return fixed("verdict.unknown", "未知");
}
// The count is the limit to be told, not the number of folders asked for: 200 gives {"n": 200}.
Message verdict_batch_limit(std::size_t count) {
  return with("verdict.batch_limit", Json{{"n", count}},
              "一次最多查询 " + std::to_string(count) + " 个项目文件夹");
}
Message project_folder_missing() { return fixed("verdict.folder_missing", "项目文件夹不存在"); }
Message project_folder_unreadable() {
  return fixed("verdict.folder_unreadable", "无法读取项目文件夹");
}
Message not_a_project() { return fixed("verdict.not_a_project", "该文件夹不是可提取的项目"); }
// The reason goes in as finished text, not as a nested message, so a page that words this key
// itself still shows the reason as it was given.
Message verdict_failed(const std::string& why) {
  return with("verdict.cannot_tell", Json{{"why", why}}, "无法判断：" + why);
}
Message no_motion() {
  return fixed("verdict.no_motion",
               "场景中没有动画纹理和视频：它的动态来自场景特效，提取后不会保留");
}
Message other_tool() {
  return fixed("verdict.other_tool",
               "当前设置的 RePKG 不是 Tarnwick 的解包程序：此结论描述的是 Tarnwick 自带的解包程序");
}
Message no_unpacker() {
  return fixed("verdict.no_unpacker", "找不到 Tarnwick 的解包程序，无法判断");
}
Message no_package() { return fixed("verdict.no_package", "场景项目中没有 .pkg 包"); }
Message package_not_file() { return fixed("verdict.package_not_file", "场景包不是普通文件"); }
Message unpacker_timed_out() { return fixed("verdict.unpacker_timed_out", "解包程序超时"); }
Message unpacker_output_too_large() {
  return fixed("verdict.unpacker_output_too_large", "解包程序的输出过大");
}
Message unpacker_not_run() { return fixed("verdict.unpacker_not_run", "解包程序未能运行"); }
Message unpacker_answer_unreadable() {
  return fixed("verdict.unpacker_answer_unreadable", "解包程序的回答无法识别");
}
Message texture_unreadable() { return fixed("verdict.unreadable", "无法读取"); }
Message embedded_image(const std::string& format) {
  return with("verdict.embedded_image", Json{{"format", format}}, "嵌入图像 " + format);
}

// The reasons compared here are the strings that skip_reason sets in the scanner; both sides must
// change together. The detail is used only for presets and unknown types. With "unknown_type" and
// the detail "foo", the params are {"type": "foo"} and the text quotes foo.
Message skipped_reason(const std::string& reason, const std::string& detail) {
  if (reason == "unreadable") return fixed("skipped.unreadable", "project.json 无法读取");
  if (reason == "malformed") return fixed("skipped.malformed", "project.json 不是有效的 JSON 对象");
  if (reason == "preset")
    return with("skipped.preset", Json{{"id", detail}}, "预设，属于创意工坊项目 " + detail);
  if (reason == "unknown_type")
    return with("skipped.unknown_type", Json{{"type", detail}}, "未知的项目类型「" + detail + "」");
  // Reached by "no_type" and by any reason without a branch above, so a new scanner reason left
  // out here would be reported as a missing type.
  return fixed("skipped.no_type", "project.json 中没有项目类型");
}

}  // namespace tarnwick::service_messages
