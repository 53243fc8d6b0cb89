#include "backend/task_messages.h"

namespace tarnwick::task_messages {

namespace {

std::string count_text(std::size_t count) { return std::to_string(count) + " 个"; }

}  // namespace

std::string thread_start_failed(const std::string& why) { return "无法启动任务线程: " + why; }

std::string banner_middle(const std::string& title) {
  return "║" + std::string(15, ' ') + title + std::string(15, ' ') + "║";
}

std::string input_dir_line(const std::string& dir) { return "  输入目录: " + dir; }
std::string output_dir_line(const std::string& dir) { return "  输出目录: " + dir; }
std::string repkg_path_line(const std::string& path) { return "  RePKG路径: " + path; }
std::string options_line(const std::string& names) {
  return "  提取选项: " + (names.empty() ? std::string("无") : names);
}

std::string tool_missing_path(const std::string& path) { return "  路径: " + path; }
std::string tool_missing_reason(const std::string& path) { return "RePKG.exe 未找到: " + path; }
std::string tool_refused(const std::string& path, const std::string& why) {
  return "拒绝运行 RePKG 程序 " + path + ": " + why;
}

std::string scan_failed(const std::string& why) { return "扫描输入目录失败: " + why; }
std::string targets_line(std::size_t count) {
  return "  指定提取: " + std::to_string(count) + " 个项目";
}
std::string nothing_found_hint(const std::string& input_dir) {
  return "  请检查输入目录: " + input_dir;
}
std::string nothing_found_reason(const std::string& input_dir) {
  return "未找到任何项目文件: " + input_dir;
}
std::string found_line(std::size_t count) { return "  发现项目: " + count_text(count); }
std::string scenes_line(std::size_t count) { return "  场景类型: " + count_text(count); }
std::string videos_line(std::size_t count) { return "  视频类型: " + count_text(count); }
std::string webs_line(std::size_t count) { return "  Web 类型: " + count_text(count); }
std::string applications_line(std::size_t count) { return "  应用程序类型: " + count_text(count); }
std::string total_size_line(const std::string& size) { return "  总大小: " + size; }

std::string output_dir_failed(const std::string& dir, const std::string& why) {
  return "创建输出目录失败: " + dir + ": " + why;
}

std::string item_heading(std::size_t number, std::size_t total) {
  return "【项目 " + std::to_string(number) + "/" + std::to_string(total) + "】";
}
std::string title_line(const std::string& title) { return "  名称: " + title; }
std::string file_line(const std::string& name) { return "  文件: " + name; }
std::string workshop_id_line(const std::string& id) { return "  Workshop ID: " + id; }
std::string folder_line(const std::string& dir_name) { return "  目录: " + dir_name; }
std::string size_line(const std::string& size) { return "  大小: " + size; }
std::string item_time(const std::string& seconds) { return "耗时: " + seconds + "秒"; }

std::string output_undecodable(const std::string& charset) {
  return "RePKG 的输出无法按 " + charset + " 解码";
}
std::string same_folder(const std::string& target) {
  return "项目输出目录就是项目目录本身: " + target;
}
std::string inside_folder(const std::string& target) {
  return "项目输出目录位于项目目录之内: " + target;
}
std::string contains_folder(const std::string& target, const std::string& source) {
  return "项目输出目录包含项目目录: " + target + " ⊇ " + source;
}
std::string scene_failed(const std::string& why) { return "  处理异常: " + why; }
std::string link_not_written(const std::string& target) {
  return "目标是符号链接，不会写入: " + target;
}
std::string command_line(const std::string& command) { return "  执行: " + command; }
std::string output_to(const std::string& dir) { return "  输出到: " + dir; }
std::string tool_not_found(const std::string& path) { return "  RePKG 未找到: " + path; }
std::string tool_timed_out(const std::string& seconds) {
  return "  处理超时（超过" + seconds + "秒）";
}
std::string output_cut(std::size_t mebibytes) {
  return "    （输出超过 " + std::to_string(mebibytes) + " MiB，其余部分已舍弃）";
}
std::string tool_error_line(const std::string& line) { return "    " + (ERROR_PREFIX + line); }
std::string tool_crashed(const std::string& how) { return "  RePKG 异常终止: " + how; }
std::string tool_output_line(const std::string& line) { return "    " + line; }

std::string copy_failed(const std::string& why) { return "  复制失败: " + why; }
std::string link_not_removed(const std::string& target) {
  return "目标是符号链接，不会删除: " + target;
}
std::string target_not_folder(const std::string& target) { return "目标不是文件夹: " + target; }
std::string target_not_removed(const std::string& target, const std::string& why) {
  return "删除已存在的目标目录失败: " + target + ": " + why;
}
std::string copying_folder(const std::string& dir) { return "  复制目录: " + dir; }
std::string copied_files(std::size_t count) {
  return "  📁 已复制 " + std::to_string(count) + " 个文件";
}

std::string preview_outside(const std::string& preview) {
  return "  预览图不在项目目录之内，已忽略: " + preview;
}
std::string output_dir_missing(const std::string& dir) { return "  找不到项目输出目录: " + dir; }
std::string preview_present(const std::string& file_name) { return "  预览图已存在: " + file_name; }
std::string preview_copied(const std::string& file_name) {
  return "  📷 已拷贝预览图: " + file_name;
}
std::string preview_failed(const std::string& why) { return "  拷贝预览图失败: " + why; }

std::string processed_line(int count) { return "  处理项目: " + std::to_string(count) + " 个"; }
std::string succeeded_line(int count) { return "  成功: " + std::to_string(count) + " 个"; }
std::string failed_line(int count) { return "  失败: " + std::to_string(count) + " 个"; }
std::string total_time_line(const std::string& seconds) { return "  总耗时: " + seconds + " 秒"; }
std::string average_time_line(const std::string& seconds) {
  return "  平均耗时: " + seconds + " 秒/项目";
}
std::string task_exception(const std::string& why) { return "提取任务异常: " + why; }

std::string bad_folder_name(const std::string& name) {
  return "项目文件夹名称无效，不会用作输出目录名: \"" + name + "\"";
}
std::string target_holds_source(const std::string& target, const std::string& source) {
  return "目标目录中含有项目目录本身，不会删除: " + target + " ⊇ " + source;
}
std::string old_copy_kept(const std::string& path, const std::string& why) {
  return "  旧的输出目录未能删除，下次运行时再删除: " + path + ": " + why;
}
std::string link_left_out(const std::string& link) {
  return "  链接指向项目目录之外，未复制: " + link;
}

}  // namespace tarnwick::task_messages
