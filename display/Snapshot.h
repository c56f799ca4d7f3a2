#pragma once
// The snapshot of display/PROTOCOL.md, built from the platform's own
// descriptions of its types; it knows no screen class.

#include <cstdint>
#include <string>

class UIApplication;

namespace display {

// The snapshot without its version, as one JSON object; the session adds the
// version in front when the body changed.
void encodeSnapshotBody(const UIApplication& application, std::string& out);

} // namespace display
