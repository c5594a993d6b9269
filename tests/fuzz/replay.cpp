// Runs files through a harness's entry point once each, outside the fuzzer: to reproduce a
// finding, or to measure a reader's time and memory on one input (/usr/bin/time -v).
//   vornix-fuzz-replay <harness> <file>...
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_targets.h"

int main(int argc, char** argv) {
    Vornix::Fuzz::Harness const* harness = nullptr;
    for (auto const& h : Vornix::Fuzz::Harnesses) {
        if (argc > 1 && std::strcmp(argv[1], h.name) == 0) harness = &h;
    }
    if (harness == nullptr || argc < 3) {
        std::fprintf(stderr, "usage: %s <harness> <file>...; harnesses:", argv[0]);
        for (auto const& h : Vornix::Fuzz::Harnesses) std::fprintf(stderr, " %s", h.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    for (int k = 2; k < argc; ++k) {
        std::ifstream in(argv[k], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot open\n", argv[k]);
            return 1;
        }
        std::vector<std::uint8_t> const bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        harness->entry(bytes);
    }
    return 0;
}
