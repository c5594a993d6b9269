// libFuzzer harness: the ply reader on arbitrary bytes.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Vornix::Fuzz::ReadPlyInput({data, size});
    return 0;
}
