#include "platform/platform_error.h"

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

}  // namespace tarnwick
