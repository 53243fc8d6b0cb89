// Replays the fuzz targets' saved inputs in the normal test run: the hand-made seeds of
// tests/fuzz/seeds/{target}/ and every input that once crashed or hung a target, kept in
// tests/fuzz/regressions/ as "{target}-{anything}".
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fuzz/targets.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

const fs::path FUZZ_DIR = fs::path(TARNWICK_SOURCE_DIR) / "tests" / "fuzz";

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The saved inputs of one target.
std::vector<fs::path> inputs_of(const std::string& target) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(FUZZ_DIR / "seeds" / target, ec))
    files.push_back(entry.path());
  for (const auto& entry : fs::directory_iterator(FUZZ_DIR / "regressions", ec)) {
    if (entry.path().filename().string().rfind(target + "-", 0) == 0) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class FuzzInputs : public ::testing::TestWithParam<fuzz::Target> {};

// A crash, a hang or a sanitizer report fails the test; the targets check their own invariants.
TEST_P(FuzzInputs, ReplayWithoutFault) {
  const fuzz::Target target = GetParam();
  for (const fs::path& file : inputs_of(target.name)) {
    SCOPED_TRACE(file.string());
    target.run(bytes_of(file));
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(fuzz::targets()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceFuzzRegressions, EveryInputNamesATarget) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(FUZZ_DIR / "regressions", ec)) {
    const std::string name = entry.path().filename().string();
    if (name == "README") continue;
    bool known = false;
    for (const auto& target : fuzz::targets())
      known = known || name.rfind(std::string(target.name) + "-", 0) == 0;
    EXPECT_TRUE(known) << name;
  }
}

}  // namespace
}  // namespace tarnwick::testing
