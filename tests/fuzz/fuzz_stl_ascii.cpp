// libFuzzer harness: the stl ascii reader on arbitrary bytes.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Vornix::Fuzz::ReadStlInput({data, size});
    return 0;
}
