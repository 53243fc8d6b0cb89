// Inputs that once crashed or hung a reader (found by scripts/fuzz.sh) must now be
// handled cleanly: parsed, or rejected with a FormatError.
#include <gtest/gtest.h>

#include "fuzz/fuzz_entry.h"
#include "tests/test_util.h"

TEST(FuzzRegressions, StoredInputsAreHandled) {
  std::filesystem::path dir = UNPACK_REGRESSIONS;
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename() == "README.md") continue;
    std::string bytes = testutil::read_file(e.path());
    SCOPED_TRACE(e.path().filename().string());
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_NO_THROW(unpack::fuzz_pkg_input(data, bytes.size()));
    EXPECT_NO_THROW(unpack::fuzz_tex_input(data, bytes.size()));
    ++n;
  }
  SUCCEED() << n << " stored inputs";
}
