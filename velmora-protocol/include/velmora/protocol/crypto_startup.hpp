// The cryptography library's start-up, called first thing by every program of the tree.
#pragma once

namespace velmora::protocol {

// Sets OpenSSL up without its exit handler. Detached threads (a proxy's login, say) may still
// be hashing when the process exits; an exit handler would free the library's locks under
// them. The process's end gives the memory back instead. Call before any other OpenSSL use.
void start_crypto();

}  // namespace velmora::protocol
