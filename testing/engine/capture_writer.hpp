// The scenario step "capture": writes a performance capture into reports/ of the working
// folder the way the engine does (a gzip member around one protobuf Capture), so the capture
// reader's summary can be tried on a file the engine wrote.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velmora::test_engine {

// Writes reports/<name> from the step's description; false with a message when it cannot.
//   name     the file name; default "profile-20251107-143844Z.vmperf"
//   kind     the server's Start kind (2: integrated); stop_t  the server's Stop time
//   ticks    the tick count of the server's tick summary; phases  its root spans as
//            [{"name": text or null (no string table entry), "wall_ms": number}]
//   samples  server health samples: {"tps", "mspt_avg", "mspt_max" (each left out when
//            absent), "cpu_process_cores", "rss_mb", "players", "chunks", "entities"}
// A client-side start, sample and string are added too, which a summary must pass over.
[[nodiscard]] bool write_capture(const nlohmann::json& step, std::string& error);

}  // namespace velmora::test_engine
