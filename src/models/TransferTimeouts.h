#pragma once

// How long a model-file transfer may wait: for the response headers, and for
// more body data once it flows. Injectable so tests of stalled servers take seconds.
struct TransferTimeouts {
    int responseMs = 15000;
    int stallMs = 60000;
};
