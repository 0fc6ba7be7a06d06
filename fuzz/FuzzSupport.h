#pragma once

// What every fuzz target shares: the engine started as the program starts it, and the
// seed inputs each target writes from what the engine itself writes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vd/foundation/DataStream.h"

namespace vd::fuzz {

// Starts the interpreter with the script module, once, and silences the log: a fuzzer
// runs millions of inputs, most of which the readers refuse with a record.
void startEngine();

// The input as a stream.
DataStream streamOf(const std::uint8_t* data, std::size_t size);

// The stream's bytes.
std::string bytesOf(const DataStream& stream);

// Writes the seeds into the folder named by VD_FUZZ_SEEDS, when it is set.
void writeSeeds(const std::vector<std::string>& seeds);

}  // namespace vd::fuzz

// Each target defines these two; the shared initialisation calls them.
std::vector<std::string> fuzzSeeds();
void fuzzSetUp();

// What the last input reached, as a replay prints it; a target may leave it empty.
std::string fuzzReached();
