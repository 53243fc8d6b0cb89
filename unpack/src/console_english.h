// The English of a message line, for an output whose code page cannot show Chinese (a Western
// Windows with redirected output): the Chinese in brackets after English words goes, and the
// program's Chinese-only phrases become English. What no phrase covers (a name) stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace unpack {

// `line` and the result are UTF-8.
std::string english_only(std::string_view line);

}  // namespace unpack
