#include "src/console_text.h"

namespace unpack {

// UTF-8 is the text of the terminal and of pipes here: nothing to convert.
void use_console_text() {}

}  // namespace unpack
