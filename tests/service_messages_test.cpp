// The service's texts outside a task: each key stays as it is (the pages draw by it) and each
// Chinese text stays word for word (scripts and the raw log read it).
#include <gtest/gtest.h>

#include <system_error>

#include "backend/service_messages.h"
#include "platform/error_text.h"
#include "platform/platform_error.h"

namespace tarnwick::testing {
namespace {

namespace msg = service_messages;

// One row of the table: the message as the service builds it, then what it must hold. The rows
// fill the fields by position, so a new or moved field has to go after these or every row changes
// its meaning.
struct Case {
  // Built by calling the function under test right in the row, so that function's own arguments
  // stand beside the values expected from them.
  Message message;
  const char* key;
  const char* text;
  // A row that stops after the text gets an empty object here, so it still checks something: its
  // message must carry no parameters. Rows with parameters give them as name and value pairs, as
  // in {{"mb", 64}}.
  Json params = Json::object();
};

// Checks key, text and parameters together, because an argument can show up in two of them.
// body_too_large(64) must put 64 into the text as "64 MB" and also into the parameters as mb = 64,
// while its key stays free of the number.
TEST(ServiceMessages, KeysTextsAndParameters) {
  // The whole array is built before the first comparison, so an exception from one message
  // function ends the test with no row compared. Functions that choose by a word, such as
  // verdict_word and skipped_reason, have a row for each word listed, since each word leads to its
  // own key.
  const Case cases[] = {
      {msg::path_required(), "request.path_required", "路径不能为空"},
      {msg::bad_params(), "request.bad_params", "参数格式不正确"},
      {msg::body_too_large(64), "request.body_too_large", "请求体过大（上限 64 MB）", {{"mb", 64}}},
      {msg::owner_only(), "request.owner_only", "只有启动 Tarnwick 的用户可以使用它"},
      {msg::too_many_connections(), "request.too_many_connections", "连接数已达上限，请稍后再试"},
      {msg::header_empty("Origin"),
       "request.header_empty",
       "请求头 Origin 为空",
       {{"name", "Origin"}}},
      {msg::header_repeated("Host"),
       "request.header_repeated",
       "请求头 Host 重复",
       {{"name", "Host"}}},
      {msg::bad_fetch_site(), "request.bad_fetch_site", "请求头 Sec-Fetch-Site 的值无效"},
      {msg::body_broken(), "request.body_broken", "请求体不完整或格式错误"},
      {msg::body_not_json(), "request.body_not_json", "请求体不是有效的 JSON"},
      {msg::too_many_log_streams(64),
       "request.too_many_log_streams",
       "日志流已达上限（64 个），请关闭其他页面后再试",
       {{"n", 64}}},
      {msg::root_only(), "request.root_only",
       "以 root 身份运行: 只有以 root 身份运行的程序可以使用 Tarnwick"},
      {msg::input_required(), "scan.input_required", "输入路径不能为空"},
      {msg::input_not_text(), "scan.input_not_text", "输入路径必须是文本"},
      {msg::input_missing(), "scan.input_missing", "输入路径不存在"},
      {msg::output_required(), "scan.output_required", "输出路径不能为空"},
      {msg::output_not_text(), "scan.output_not_text", "输出路径必须是文本"},
      {msg::output_missing(), "scan.output_missing", "输出路径不存在"},
      {msg::cache_cleared(), "scan.cache_cleared", "缓存已清除"},
      {msg::root_folder_name(), "scan.root_folder", "根目录"},
      {msg::task_started(), "task.started", "任务已开始"},
      {msg::task_already_running(), "task.already_running", "已有提取任务正在运行"},
      {msg::output_names_unknown(), "request.output_names",
       "输出文件夹命名只能是 id、title 或 title_id"},
      {msg::none_selected(), "files.none_selected", "未指定要删除的项目"},
      {msg::dir_paths_not_list(), "files.dir_paths_not_list",
       "\"dirPaths\" 必须是文件夹路径文本的列表"},
      {msg::path_not_text(), "files.path_not_text", "路径必须是文本"},
      {msg::path_missing(), "files.path_missing", "路径不存在"},
      {msg::folder_missing(), "files.folder_missing", "目录不存在"},
      {msg::root_or_home(), "files.root_or_home", "不能删除根目录或用户主目录"},
      {msg::program_folder(), "files.program_folder", "不能删除程序所在的目录或其上级目录"},
      {msg::folder_link(), "files.folder_link", "不能删除指向文件夹的链接"},
      {msg::no_file_chosen(), "backgrounds.no_file", "未选择文件"},
      {msg::file_unnamed(), "backgrounds.file_unnamed", "文件名为空"},
      {msg::file_name_required(), "backgrounds.name_required", "文件名不能为空"},
      {msg::unsupported_image(), "backgrounds.unsupported", "不支持的图片格式"},
      {msg::file_missing(), "backgrounds.file_missing", "文件不存在"},
      {msg::save_failed(), "settings.save_failed", "保存失败"},
      {msg::setting_not_object("options"),
       "settings.not_object",
       "设置格式错误：\"options\" 必须是对象",
       {{"name", "options"}}},
      {msg::quit_from_browser_only(), "program.quit_browser_only",
       "只有在浏览器中打开页面时才能从页面退出 Tarnwick"},
      {msg::quitting(), "program.quitting", "Tarnwick 正在退出"},
      {msg::no_log_folder(), "program.no_log_folder", "没有日志文件夹"},
      {msg::full_path_required(), "folders.full_path_required", "请给出完整的文件夹路径"},
      {msg::no_such_folder(), "folders.missing", "文件夹不存在"},
      {msg::not_a_folder(), "folders.not_a_folder", "不是文件夹"},
      {msg::verdict_word("complete"), "verdict.complete", "完整"},
      {msg::verdict_word("partial"), "verdict.partial", "部分"},
      {msg::verdict_word("failed"), "verdict.failed", "无法提取"},
      {msg::verdict_word("unknown"), "verdict.unknown", "未知"},
      {msg::verdict_batch_limit(200),
       "verdict.batch_limit",
       "一次最多查询 200 个项目文件夹",
       {{"n", 200}}},
      {msg::project_folder_missing(), "verdict.folder_missing", "项目文件夹不存在"},
      {msg::project_folder_unreadable(), "verdict.folder_unreadable", "无法读取项目文件夹"},
      {msg::not_a_project(), "verdict.not_a_project", "该文件夹不是可提取的项目"},
      {msg::verdict_failed("bad_alloc"),
       "verdict.cannot_tell",
       "无法判断：bad_alloc",
       {{"why", "bad_alloc"}}},
      {msg::no_motion(), "verdict.no_motion",
       "场景中没有动画纹理和视频：它的动态来自场景特效，提取后不会保留"},
      {msg::other_tool(), "verdict.other_tool",
       "当前设置的 RePKG 不是 Tarnwick 的解包程序：此结论描述的是 Tarnwick 自带的解包程序"},
      {msg::no_unpacker(), "verdict.no_unpacker", "找不到 Tarnwick 的解包程序，无法判断"},
      {msg::no_package(), "verdict.no_package", "场景项目中没有 .pkg 包"},
      {msg::package_not_file(), "verdict.package_not_file", "场景包不是普通文件"},
      {msg::unpacker_timed_out(), "verdict.unpacker_timed_out", "解包程序超时"},
      {msg::unpacker_output_too_large(), "verdict.unpacker_output_too_large", "解包程序的输出过大"},
      {msg::unpacker_not_run(), "verdict.unpacker_not_run", "解包程序未能运行"},
      {msg::unpacker_answer_unreadable(), "verdict.unpacker_answer_unreadable",
       "解包程序的回答无法识别"},
      {msg::texture_unreadable(), "verdict.unreadable", "无法读取"},
      {msg::embedded_image("5"), "verdict.embedded_image", "嵌入图像 5", {{"format", "5"}}},
      {msg::skipped_reason("unreadable", ""), "skipped.unreadable", "project.json 无法读取"},
      {msg::skipped_reason("malformed", ""), "skipped.malformed",
       "project.json 不是有效的 JSON 对象"},
      {msg::skipped_reason("no_type", ""), "skipped.no_type", "project.json 中没有项目类型"},
      {msg::skipped_reason("preset", "1081733658"),
       "skipped.preset",
       "预设，属于创意工坊项目 1081733658",
       {{"id", "1081733658"}}},
      {msg::skipped_reason("unknown_type", "\"Preset\""),
       "skipped.unknown_type",
       "未知的项目类型「\"Preset\"」",
       {{"type", "\"Preset\""}}},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every row
  // that differs.
  for (const Case& c : cases) {
    // A failed key is reported with the expected text, and the two checks below with the expected
    // key, so the output names the row by a value other than the one that failed.
    EXPECT_EQ(c.message.key, c.key) << c.text;
    EXPECT_EQ(c.message.text, c.text) << c.key;
    EXPECT_EQ(c.message.params, c.params) << c.key;
  }
}

// Walks system_failure through its kinds of error: platform codes with a key of their own, a
// platform code without one, a file manager's exit status, a system error, the window reasons and
// a component's own text.
TEST(ServiceMessages, SystemFailuresByTheirKind) {
  const Message none = msg::system_failure(make_error_code(PlatformError::no_program));
  EXPECT_EQ(none.key, "platform.no_program");
  EXPECT_EQ(none.text, "没有要运行的程序");
  const Message unreadable = msg::system_failure(make_error_code(PlatformError::output_unreadable));
  EXPECT_EQ(unreadable.key, "platform.output_unreadable");
  EXPECT_EQ(unreadable.text, "无法读取子进程的输出");
  const Message launcher = msg::system_failure(make_error_code(PlatformError::no_launcher));
  EXPECT_EQ(launcher.key, "platform.no_launcher");
  EXPECT_EQ(launcher.text, "找不到可运行的 tarnwick-launch（它应在 Tarnwick 程序所在的文件夹中）");
  // The error is made from a bare number and the platform category, which reaches the general
  // answer: the shared key platform.error, with 99 in both the text and the parameters.
  const Message other = msg::system_failure({99, platform_category()});
  EXPECT_EQ(other.key, "platform.error");
  EXPECT_EQ(other.text, "平台错误 99");
  // The parentheses around the Json value are needed: the preprocessor does not treat braces as
  // grouping, so the comma inside them would split the macro's arguments.
  EXPECT_EQ(other.params, (Json{{"code", 99}}));
  // The exit status travels inside the error code and has to come out again unchanged: 3 goes in,
  // and both the text and the status parameter show 3.
  const Message opener = msg::system_failure(opener_exit_error(3));
  EXPECT_EQ(opener.key, "platform.opener_failed");
  EXPECT_EQ(opener.text, "无法打开文件管理器（xdg-open 退出状态 3）");
  EXPECT_EQ(opener.params, (Json{{"status", 3}}));
  // Any other error: the system's own text, as it was answered before it had a key.
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  const Message system = msg::system_failure(denied);
  EXPECT_EQ(system.key, "system.other");
  // Compared with error_text instead of a literal, because the wording of a system error depends
  // on the platform the test runs on.
  EXPECT_EQ(system.text, error_text(denied));
  // The same wording is repeated as a parameter, since the key system.other is shared by different
  // errors and cannot tell them apart.
  EXPECT_EQ(system.params, (Json{{"text", error_text(denied)}}));
  // The window module's reasons and a component's own text stand as their texts.
  for (const PlatformError window : {PlatformError::no_window, PlatformError::dialog_open}) {
    const Message reason = msg::system_failure(make_error_code(window));
    // Both window reasons share this one key, so only the text distinguishes them.
    EXPECT_EQ(reason.key, "text");
    EXPECT_EQ(reason.text, error_text(window));
  }
  // The text given to component_error must come back word for word, under the same key as the
  // permission error above.
  const Message component = msg::system_failure(component_error("组件失败"));
  EXPECT_EQ(component.key, "system.other");
  EXPECT_EQ(component.text, "组件失败");
}

}  // namespace
}  // namespace tarnwick::testing
