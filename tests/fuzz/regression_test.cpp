// Replays every input the fuzzers found (tests/fuzz/regressions/<harness>/) through the entry
// point of its harness: each must be read or refused with the reader's own error, and, in the
// sanitized build, without a fault or a leak.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace {

namespace fs = std::filesystem;
using Vornix::Fuzz::Harness;

std::vector<std::uint8_t> ReadBytes(fs::path const& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzRegressions : public testing::TestWithParam<Harness> {};

TEST_P(FuzzRegressions, EveryFoundInputIsReadOrRefused) {
    fs::path const folder = fs::path(VORNIX_FUZZ_REGRESSIONS) / GetParam().name;
    std::vector<fs::path> files;
    if (fs::is_directory(folder)) {
        for (auto const& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (fs::path const& file : files) {
        std::vector<std::uint8_t> const bytes = ReadBytes(file);
        EXPECT_NO_THROW(GetParam().entry(bytes)) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzRegressions, testing::ValuesIn(Vornix::Fuzz::Harnesses),
                         [](testing::TestParamInfo<Harness> const& param) { return std::string(param.param.name); });

}  // namespace
