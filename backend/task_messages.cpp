/*
 * Turns the facts of a run into Message values through a few local helpers: fixed for a constant
 * text, with for a text made from values that also go into the params, and wrapping for a message
 * that ends in the text of another. The helper cause picks fixed or with by whether a path was
 * given. Text and params are built side by side from the same arguments, so a change to one
 * usually needs the matching change to the other. No state is kept here, so the functions can be
 * called in any order.
 */
#include "backend/task_messages.h"

namespace tarnwick::task_messages {

namespace {

// The params are an empty object, not null, so a reader can treat them like those of a message
// that has values.
Message fixed(const char* key, const char* text) { return {key, Json::object(), text}; }

// Takes params and text by value and moves them on, so a caller's temporary is not copied. The
// text must come finished: nothing here fills the params into it.
Message with(const char* key, Json params, std::string text) {
  return {key, std::move(params), std::move(text)};
}

// For the lines that end in a bare count: 3 becomes "3 个". Lines that name what is counted, such
// as targets_line, put their text together themselves.
std::string count_text(std::size_t count) { return std::to_string(count) + " 个"; }

// A message that wraps a cause: the cause stands in the params as a message of its own.
Message wrapping(const char* key, const std::string& prefix, const Message& cause,
                 Json params = Json::object()) {
  // The name "cause" is taken in the params of a wrapped message: a value that a caller passed
  // under it would be overwritten here. The cause is thus held twice, as JSON here and as text
  // after the prefix, and a cause that is itself wrapped stays nested in both.
  params["cause"] = cause.to_json();
  return {key, std::move(params), prefix + cause.text};
}

// A known cause, with the path it concerns when there is one ("{key}.at").
Message cause(const char* key, const char* text, const std::string& path) {
  // The two cases need different keys because their params differ: a page can fill in a path only
  // for the ".at" form.
  if (path.empty()) return fixed(key, text);
  // With the key "system.no_space" and the path "/out" this gives the key "system.no_space.at" and
  // the text "磁盘空间已满: /out". The joined key is a temporary that lives until the end of this return
  // statement, so the pointer is valid for the whole call of with.
  return with((std::string(key) + ".at").c_str(), Json{{"path", path}},
              std::string(text) + ": " + path);
}

// The padding is a fixed 15 spaces on either side and does not depend on the title. The right
// borders of the three banners line up because each title is six Chinese characters long; a longer
// or shorter title would shift its border.
std::string banner_middle(const std::string& title) {
  return "║" + std::string(15, ' ') + title + std::string(15, ' ') + "║";
}

}  // namespace

Message thread_start_failed(const std::string& why) {
  // The double braces matter here and in the calls below: a list of name and value pairs becomes
  // an object, while Json{"why", why} would become an array of two strings.
  return with("task.thread_failed", Json{{"why", why}}, "无法启动任务线程: " + why);
}
Message stopping() { return fixed("task.stopping", "正在停止任务..."); }
Message stopped_before_item() { return fixed("task.stopped_by_user", "任务被用户停止"); }

Message banner_top() {
  return fixed("banner.top", "╔════════════════════════════════════════════════╗");
}
Message banner_bottom() {
  return fixed("banner.bottom", "╚════════════════════════════════════════════════╝");
}
// Built without fixed, which takes a const char*, because banner_middle returns a std::string.
Message banner_run() { return {"banner.run", Json::object(), banner_middle("开始提取任务")}; }
Message banner_items() { return {"banner.items", Json::object(), banner_middle("开始处理项目")}; }
Message banner_statistics() {
  return {"banner.statistics", Json::object(), banner_middle("任务完成统计")};
}
// An empty text still has a key of its own, so a separator line can be told from a message that
// merely came out empty.
Message blank() { return fixed("blank", ""); }

Message config_heading() { return fixed("config.heading", "【配置信息】"); }
Message input_dir_line(const std::string& dir) {
  return with("config.input_dir", Json{{"dir", dir}}, "  输入目录: " + dir);
}
Message output_dir_line(const std::string& dir) {
  return with("config.output_dir", Json{{"dir", dir}}, "  输出目录: " + dir);
}
Message repkg_path_line(const std::string& path) {
  return with("config.repkg_path", Json{{"path", path}}, "  RePKG路径: " + path);
}
Message options_line(const std::string& names) {
  // An empty list gets its own key and no params, so a page can translate the word for "none"
  // instead of showing an empty "names".
  if (names.empty()) return fixed("config.options_none", "  提取选项: 无");
  return with("config.options", Json{{"names", names}}, "  提取选项: " + names);
}

Message tool_missing() { return fixed("tool.missing", "RePKG.exe 未找到"); }
Message tool_missing_path(const std::string& path) {
  return with("tool.missing_path", Json{{"path", path}}, "  路径: " + path);
}
Message tool_missing_hint() {
  return fixed("tool.missing_hint", "  请确保 RePKG.exe 存在于指定路径");
}
// Says in one line what tool_missing and tool_missing_path say in two, for a place that holds a
// single text.
Message tool_missing_reason(const std::string& path) {
  return with("tool.missing_reason", Json{{"path", path}}, "RePKG.exe 未找到: " + path);
}
Message tool_refused(const std::string& path, const std::string& why) {
  return with("tool.refused", Json{{"path", path}, {"why", why}},
              "拒绝运行 RePKG 程序 " + path + ": " + why);
}
Message tool_ready() { return fixed("tool.ready", "RePKG.exe 已就绪"); }

Message scan_failed(const Message& cause) {
  // With no_space("/in") as the cause, the text reads "扫描输入目录失败: 磁盘空间已满: /in", and the params hold
  // that cause with its own key "system.no_space.at".
  return wrapping("scan.failed", "扫描输入目录失败: ", cause);
}
Message targets_line(std::size_t count) {
  return with("scan.targets", Json{{"count", count}},
              "  指定提取: " + std::to_string(count) + " 个项目");
}
Message nothing_found() { return fixed("scan.nothing_found", "未找到任何项目文件"); }
Message nothing_found_hint(const std::string& input_dir) {
  return with("scan.nothing_found_hint", Json{{"dir", input_dir}},
              "  请检查输入目录: " + input_dir);
}
Message nothing_found_reason(const std::string& input_dir) {
  return with("scan.nothing_found_reason", Json{{"dir", input_dir}},
              "未找到任何项目文件: " + input_dir);
}
Message scan_heading() { return fixed("scan.heading", "【扫描结果】"); }
Message found_line(std::size_t count) {
  return with("scan.found", Json{{"count", count}}, "  发现项目: " + count_text(count));
}
Message scenes_line(std::size_t count) {
  return with("scan.scenes", Json{{"count", count}}, "  场景类型: " + count_text(count));
}
Message videos_line(std::size_t count) {
  return with("scan.videos", Json{{"count", count}}, "  视频类型: " + count_text(count));
}
Message webs_line(std::size_t count) {
  return with("scan.webs", Json{{"count", count}}, "  Web 类型: " + count_text(count));
}
Message applications_line(std::size_t count) {
  return with("scan.applications", Json{{"count", count}}, "  应用程序类型: " + count_text(count));
}
Message total_size_line(const std::string& size, std::uint64_t bytes) {
  // Only the ready-made size stands in the text; the exact byte count goes along in the params.
  // The two are not checked against each other, so the caller must derive both from the same
  // number.
  return with("scan.total_size", Json{{"size", size}, {"bytes", bytes}}, "  总大小: " + size);
}

Message output_dir_failed(const std::string& dir, const Message& cause) {
  // The folder is needed in both places: in the prefix for the Chinese text and in the params for
  // a page that builds its own. wrapping adds the cause to these params, so "dir" and "cause" end
  // up side by side.
  return wrapping("output.failed", "创建输出目录失败: " + dir + ": ", cause, Json{{"dir", dir}});
}
Message output_not_writable(const std::string& dir, const Message& cause) {
  return wrapping("output.not_writable", "输出目录无法写入: " + dir + ": ", cause,
                  Json{{"dir", dir}});
}
Message output_no_space(const std::string& dir, std::uint64_t needed, std::uint64_t available,
                        const std::string& needed_text, const std::string& available_text) {
  // No comparison is made here: the caller has already found that the space falls short. The
  // numbers go only into the params, and the text uses the two formatted sizes.
  return with(
      "output.no_space",
      Json{{"dir", dir},
           {"needed", needed},
           {"available", available},
           {"needed_text", needed_text},
           {"available_text", available_text}},
      "输出目录空间不足: 预计需要 " + needed_text + "，可用 " + available_text + ": " + dir);
}
Message output_dir_ready() { return fixed("output.ready", "输出目录已准备"); }

Message read_only(const std::string& path) {
  return cause("system.read_only", "文件系统为只读，无法写入", path);
}
Message no_space(const std::string& path) { return cause("system.no_space", "磁盘空间已满", path); }
Message permission_denied(const std::string& path) {
  return cause("system.permission_denied", "没有写入或读取的权限", path);
}
Message not_a_folder(const std::string& path) {
  return cause("system.not_a_folder", "路径中有一部分不是文件夹", path);
}
Message path_too_long(const std::string& path) {
  return cause("system.path_too_long", "路径或文件名过长", path);
}
Message system_error(const std::string& text) {
  // The system's text is both the whole message and its only parameter, since there is no fixed
  // wording around it to translate.
  return with("system.other", Json{{"text", text}}, text);
}

Message item_heading(std::size_t number, std::size_t total) {
  // Both numbers are printed as given, so the caller counts from 1: number 2 of 7 gives "【项目
  // 2/7】", and an index from 0 would show the first item as 0.
  return with("item.heading", Json{{"number", number}, {"total", total}},
              "【项目 " + std::to_string(number) + "/" + std::to_string(total) + "】");
}
Message type_scene() { return fixed("item.type_scene", "  类型: 📦 场景项目"); }
Message type_video() { return fixed("item.type_video", "  类型: 📹 视频项目"); }
Message type_web() { return fixed("item.type_web", "  类型: 🌐 Web 项目"); }
Message type_application() { return fixed("item.type_application", "  类型: 📱 应用程序"); }
Message title_line(const std::string& title) {
  return with("item.title", Json{{"title", title}}, "  名称: " + title);
}
Message file_line(const std::string& name) {
  return with("item.file", Json{{"name", name}}, "  文件: " + name);
}
Message workshop_id_line(const std::string& id) {
  return with("item.workshop_id", Json{{"id", id}}, "  Workshop ID: " + id);
}
Message folder_line(const std::string& dir_name) {
  return with("item.folder", Json{{"dir", dir_name}}, "  目录: " + dir_name);
}
Message size_line(const std::string& size, std::uint64_t bytes) {
  return with("item.size", Json{{"size", size}, {"bytes", bytes}}, "  大小: " + size);
}
// Returns a plain string without a key, unlike its neighbours, as it fills the detail of a line
// and not its message.
std::string item_time(const std::string& seconds) { return "耗时: " + seconds + "秒"; }
Message item_ok(const std::string& seconds) {
  // The seconds are in the params only; the text is the same for any duration, so whoever shows
  // just the text needs item_time for the time.
  return with("item.ok", Json{{"seconds", seconds}}, "  ✓ 处理成功");
}
Message item_failed(const std::string& seconds) {
  return with("item.failed", Json{{"seconds", seconds}}, "  ✗ 处理失败");
}
Message reason_stopped() { return fixed("item.reason_stopped", "任务被用户停止，处理已中断"); }
Message reason_unknown() { return fixed("item.reason_unknown", "处理失败，没有给出错误信息"); }
Message reason_lines(const std::string& lines, const std::vector<Message>& messages,
                     std::size_t dropped, std::size_t max_bytes) {
  // Half the room for the first lines, the rest for the last ones, as the text is cut.
  std::size_t head = 0, head_bytes = 0;
  // Each text is charged one byte more than its size, as for a line break. With max_bytes 100 and
  // six texts of 19 bytes, each costs 20: two fit into the first 50 bytes, so head is 2 and
  // head_bytes 40. A first text larger than half the room leaves head at 0.
  while (head < messages.size() && head_bytes + messages[head].text.size() + 1 <= max_bytes / 2)
    head_bytes += messages[head++].text.size() + 1;
  // Walks back from the end with the room that the head left over, which cannot go below zero
  // because head_bytes is at most half of max_bytes. In the example 60 bytes remain, three texts
  // fit and tail becomes 3. The test against head keeps a message from being taken twice when
  // everything fits.
  std::size_t tail = messages.size(), tail_bytes = 0;
  while (tail > head && tail_bytes + messages[tail - 1].text.size() + 1 <= max_bytes - head_bytes)
    tail_bytes += messages[--tail].text.size() + 1;
  Json list = Json::array();
  // Keeps the messages before head and from tail on, in their old order: 0, 1, 3, 4 and 5 in the
  // example, where only message 2 is left out. The list is empty when neither the first nor the
  // last text fits its share.
  for (std::size_t i = 0; i < messages.size(); ++i)
    if (i < head || i >= tail) list.push_back(messages[i].to_json());
  Json params = {{"lines", lines}, {"messages", std::move(list)}};
  // Adds the messages cut here to those the caller had already dropped before the call: with
  // dropped at 4, the example gives 5. Passing only one of the two counts on would make the gap
  // look smaller than it is.
  const std::size_t left_out = dropped + (tail - head);
  params["dropped"] = left_out;
  // Where the lines left out lay: the middle of those kept when the keeping dropped them.
  params["dropped_at"] = tail > head ? head : head / 2;
  // The text is the caller's lines as they came; max_bytes limits only the list of messages, so
  // the caller must have cut lines beforehand.
  return with("item.reason_lines", std::move(params), lines);
}

Message output_undecodable(const std::string& charset) {
  return with("scene.output_undecodable", Json{{"charset", charset}},
              "RePKG 的输出无法按 " + charset + " 解码");
}
Message same_folder(const std::string& target) {
  return with("guard.same_folder", Json{{"target", target}},
              "项目输出目录就是项目目录本身: " + target);
}
Message inside_folder(const std::string& target) {
  return with("guard.inside_folder", Json{{"target", target}},
              "项目输出目录位于项目目录之内: " + target);
}
Message contains_folder(const std::string& target, const std::string& source) {
  // The outer folder stands first and the inner one after the "⊇" sign; swapping the arguments
  // would still compile, since both are strings, but would state the reverse.
  return with("guard.contains_folder", Json{{"target", target}, {"source", source}},
              "项目输出目录包含项目目录: " + target + " ⊇ " + source);
}
Message another_project(const std::string& target) {
  return with("guard.another_project", Json{{"target", target}},
              "项目输出目录是输入目录中另一个项目的目录: " + target);
}
Message scene_failed(const Message& cause) {
  return wrapping("scene.error", "  处理异常: ", cause);
}
Message link_not_written(const std::string& target) {
  return with("guard.link_not_written", Json{{"target", target}},
              "目标是符号链接，不会写入: " + target);
}
Message command_line(const std::string& command) {
  return with("scene.command", Json{{"command", command}}, "  执行: " + command);
}
Message output_to(const std::string& dir) {
  return with("item.output_to", Json{{"dir", dir}}, "  输出到: " + dir);
}
Message tool_not_found(const std::string& path) {
  return with("scene.tool_not_found", Json{{"path", path}}, "  RePKG 未找到: " + path);
}
Message tool_timed_out(const std::string& seconds) {
  // The seconds arrive as text and are inserted unchanged, so the caller settles how they are
  // rounded.
  return with("scene.timed_out", Json{{"seconds", seconds}}, "  处理超时（超过" + seconds + "秒）");
}
Message tool_stopped() { return fixed("scene.tool_stopped", "  处理已停止（RePKG 进程已结束）"); }
Message output_cut(std::size_t mebibytes) {
  return with("scene.output_cut", Json{{"mebibytes", mebibytes}},
              "    （输出超过 " + std::to_string(mebibytes) + " MiB，其余部分已舍弃）");
}
Message tool_error_line(const std::string& line) {
  // The parentheses are needed: they join the prefix to a std::string first. Without them the two
  // leading operands would be plain character pointers, which cannot be added.
  return with("scene.tool_error", Json{{"line", line}}, "    " + (ERROR_PREFIX + line));
}
Message tool_failed(const std::string& line) {
  // The line is used bare, without the indent and the prefix that tool_error_line adds, because it
  // serves as a reason and not as a line of the log.
  return with("scene.tool_failed", Json{{"line", line}}, line);
}
Message tool_crashed(const std::string& how) {
  return with("scene.tool_crashed", Json{{"how", how}}, "  RePKG 异常终止: " + how);
}
Message tool_output_line(const std::string& line) {
  return with("scene.tool_output", Json{{"line", line}}, "    " + line);
}
Message nothing_written() { return fixed("scene.nothing_written", "RePKG 未写出任何文件"); }

Message copy_failed(const Message& cause) { return wrapping("copy.error", "  复制失败: ", cause); }
Message target_exists_skipped() {
  return fixed("copy.target_exists_skipped", "  目标目录已存在，跳过");
}
Message target_exists_replaced() {
  return fixed("copy.target_exists_replaced", "  目标目录已存在，将覆盖");
}
Message source_replaced(const std::string& source) {
  return with("guard.source_replaced", Json{{"source", source}},
              "项目目录在扫描后被替换，不会读取: " + source);
}
Message link_not_removed(const std::string& target) {
  return with("guard.link_not_removed", Json{{"target", target}},
              "目标是符号链接，不会删除: " + target);
}
Message target_not_folder(const std::string& target) {
  return with("guard.target_not_folder", Json{{"target", target}}, "目标不是文件夹: " + target);
}
Message target_not_removed(const std::string& target, const Message& cause) {
  // The prefix ends in ": " because wrapping puts the cause's text straight after it and adds no
  // separator of its own.
  return wrapping("copy.target_not_removed", "删除已存在的目标目录失败: " + target + ": ", cause,
                  Json{{"target", target}});
}
Message copying_folder(const std::string& dir) {
  return with("copy.folder", Json{{"dir", dir}}, "  复制目录: " + dir);
}
Message copied_files(std::size_t count) {
  return with("copy.done", Json{{"count", count}},
              "  📁 已复制 " + std::to_string(count) + " 个文件");
}
Message video_missing(const std::string& dir) {
  return with("copy.video_missing", Json{{"dir", dir}}, "  项目中没有视频文件: " + dir);
}

Message preview_outside(const std::string& preview) {
  return with("preview.outside", Json{{"preview", preview}},
              "  预览图不在项目目录之内，已忽略: " + preview);
}
Message preview_not_found() { return fixed("preview.not_found", "  未找到预览图像"); }
Message output_dir_missing(const std::string& dir) {
  return with("preview.output_dir_missing", Json{{"dir", dir}}, "  找不到项目输出目录: " + dir);
}
Message preview_present(const std::string& file_name) {
  return with("preview.present", Json{{"file", file_name}}, "  预览图已存在: " + file_name);
}
Message preview_different_kept() {
  return fixed("preview.different_kept", "  预览图已存在（不同），跳过覆盖");
}
Message preview_copied(const std::string& file_name) {
  return with("preview.copied", Json{{"file", file_name}}, "  📷 已拷贝预览图: " + file_name);
}
Message preview_failed(const Message& cause) {
  return wrapping("preview.failed", "  拷贝预览图失败: ", cause);
}

Message processed_line(int count) {
  // The count is a number in the params and not text, so a page can choose its own number format
  // or plural form.
  return with("stats.processed", Json{{"count", count}},
              "  处理项目: " + std::to_string(count) + " 个");
}
Message succeeded_line(int count) {
  return with("stats.succeeded", Json{{"count", count}},
              "  成功: " + std::to_string(count) + " 个");
}
Message failed_line(int count) {
  return with("stats.failed", Json{{"count", count}}, "  失败: " + std::to_string(count) + " 个");
}
Message total_time_line(const std::string& seconds) {
  return with("stats.total_time", Json{{"seconds", seconds}}, "  总耗时: " + seconds + " 秒");
}
Message average_time_line(const std::string& seconds) {
  return with("stats.average_time", Json{{"seconds", seconds}},
              "  平均耗时: " + seconds + " 秒/项目");
}
Message task_done() { return fixed("task.done", "提取任务已完成"); }
Message task_exception(const Message& cause) {
  return wrapping("task.exception", "提取任务异常: ", cause);
}

Message bad_folder_name(const std::string& name) {
  // The quotes make an empty name, or one with spaces at its ends, visible in the text; the param
  // holds the name without them.
  return with("rules.bad_folder_name", Json{{"name", name}},
              "项目文件夹名称无效，不会用作输出目录名: \"" + name + "\"");
}
std::string target_holds_source(const std::string& target, const std::string& source) {
  // There is no key here, so this sentence reaches a page only in Chinese, wherever the string is
  // passed on.
  return "目标目录中含有项目目录本身，不会删除: " + target + " ⊇ " + source;
}
std::string target_holds_project(const std::string& target) {
  return "目标目录中含有输入目录中另一个项目的目录，不会删除: " + target;
}
Message old_copy_kept(const std::string& path, const Message& cause) {
  // The path stands in the text and in the params, so the folder that was left behind can be found
  // from either.
  return wrapping("rules.old_copy_kept", "  旧的输出目录未能删除，下次运行时再删除: " + path + ": ",
                  cause, Json{{"path", path}});
}
Message link_left_out(const std::string& link) {
  return with("rules.link_left_out", Json{{"link", link}},
              "  链接指向项目目录之外，未复制: " + link);
}

Message output_names_title() { return fixed("names.title", "  输出文件夹命名: 标题"); }
Message output_names_title_id() { return fixed("names.title_id", "  输出文件夹命名: 标题 + ID"); }
Message unchanged_skipped() { return fixed("record.unchanged", "  未变化，跳过"); }
Message changed_replaced() { return fixed("record.changed", "  有变化，将重新提取"); }
Message record_not_written(const Message& cause) {
  return wrapping("record.not_written", "  输出记录写入失败: ", cause);
}

}  // namespace tarnwick::task_messages
