// libFuzzer harness: the obj reader on arbitrary bytes.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Vornix::Fuzz::ReadObjInput({data, size});
    return 0;
}
