// Without libFuzzer (a compiler other than clang): runs each file named on the command
// line through the target once, so that a target and its finds can be tried anywhere.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        const std::string reached = fuzzReached();
        std::printf("ran %s (%zu bytes)%s%s\n", argv[i], bytes.size(), reached.empty() ? "" : ": ", reached.c_str());
    }
    std::printf("replayed %d inputs\n", argc - 1);
    return 0;
}
