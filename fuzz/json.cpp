// The page JSON reader: whatever it reads it writes back as text it reads again alike.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "vd/frontend/JSValue.h"
#include "vd/frontend/JSValueJson.h"

// The seeds include a surrogate pair and, alone in its string, the high surrogate d800.
std::vector<std::string> fuzzSeeds()
{
    return {R"({"a":[1,2.5,-3e2,true,false,null,"x\u00e9\ud83d\ude00"],"b":{"c":{}}})",
            "[[[[[[[[1]]]]]]]]", "\"\\ud800\"", "123", " [1] "};
}

void fuzzSetUp() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vd::JSValue value;
    // Refused text ends the run quietly; only accepted text must survive the round trip.
    if (!vd::parseJson(text, value)) {
        return 0;
    }
    const std::string written = vd::toJson(value);
    vd::JSValue again;
    // Compares written text with written text, not with the input, so the spaces in " [1] " can't
    // cause an abort.
    if (!vd::parseJson(written, again) || vd::toJson(again) != written) {
        std::abort();
    }
    return 0;
}
