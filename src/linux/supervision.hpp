// What the small entry and the GUI it supervises tell each other, through the
// environment of the GUI's process.
#pragma once

namespace zelvo::supervision {

// A pipe's write end: the GUI writes one byte once its first page has loaded, which
// ends the start that the entry watches over.
inline constexpr const char* kStartFd = "ZELVO_START_FD";
// Set for the second start after the first one ended abnormally: no accelerated
// compositing, no DMA-BUF renderer.
inline constexpr const char* kSafeMode = "ZELVO_SAFE_MODE";
// Set when both starts failed: the GUI only shows this text in a native message.
inline constexpr const char* kStartFailure = "ZELVO_START_FAILURE";

}  // namespace zelvo::supervision
