#include "platform/platform_error.h"

#include <deque>
#include <mutex>
#include <string>

namespace tarnwick {

namespace {

class PlatformCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "tarnwick.platform"; }
  std::string message(int code) const override {
    switch (static_cast<PlatformError>(code)) {
      case PlatformError::no_program:
        return "没有要运行的程序";
      case PlatformError::output_unreadable:
        return "无法读取子进程的输出";
      case PlatformError::no_window:
        return "窗口未打开，无法显示文件夹对话框";
      case PlatformError::dialog_open:
        return "已有一个文件夹对话框打开";
      case PlatformError::outside_folder:
        return "文件位于所在文件夹之外";
      case PlatformError::no_launcher:
        return "找不到可运行的 tarnwick-launch（它应在 Tarnwick 程序所在的文件夹中）";
    }
    return "平台错误 " + std::to_string(code);
  }
};

// The value of an error of this category is the opener's exit status.
class OpenerExitCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "tarnwick.opener"; }
  std::string message(int exit_status) const override {
    return "无法打开文件管理器（xdg-open 退出状态 " + std::to_string(exit_status) + "）";
  }
};

// The value of an error of this category is the place of its text in `texts_`, counted from 1
// (a code of value 0 would read as success).
class ComponentCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "tarnwick.component"; }
  std::string message(int value) const override {
    std::lock_guard lock(mutex_);
    if (value < 1 || static_cast<std::size_t>(value) > texts_.size())
      return "平台错误 " + std::to_string(value);
    return texts_[static_cast<std::size_t>(value) - 1];
  }
  int value_of(const std::string& text) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < texts_.size(); ++i)
      if (texts_[i] == text) return static_cast<int>(i) + 1;
    texts_.push_back(text);
    return static_cast<int>(texts_.size());
  }

 private:
  mutable std::mutex mutex_;
  mutable std::deque<std::string> texts_;
};

}  // namespace

const std::error_category& platform_category() {
  static const PlatformCategory category;
  return category;
}

const std::error_category& opener_category() {
  static const OpenerExitCategory category;
  return category;
}

std::error_code opener_exit_error(int exit_status) { return {exit_status, opener_category()}; }

std::error_code component_error(const std::string& text) {
  // Never destroyed: a start-up failure ends the process while other threads may still read
  // such a code's text.
  static const ComponentCategory& category = *new ComponentCategory;
  return {category.value_of(text), category};
}

}  // namespace tarnwick
