// A large CSV file is parsed in pieces on several threads and joined in
// order; the result is the one parse of the whole file would give. Internal
// to the formats folder.
#pragma once

#include <cstdint>

namespace tessaro::sheet::formats::csv {

// From now on, every file read is split into pieces of about `bytes`
// (0: the reader's own sizes), whatever its size and the cores at hand, so
// that tests compare the pieces' parse with the whole file's on small inputs.
void splitIntoPiecesForTesting(uint64_t bytes);

// Since the start: the reads joined from pieces, and the pieces parsed
// again because their first parse was never in step with the records.
struct PieceCounts {
    uint64_t joined = 0;
    uint64_t reparsed = 0;
};
PieceCounts pieceCountsForTesting();

}  // namespace tessaro::sheet::formats::csv
