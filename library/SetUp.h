// The export SetUp: shows the settings dialog modally on the host's thread.
#pragma once

namespace library {

// Never raises: failures are shown in a message box owned by the host's window.
void SetUpOp();

}  // namespace library
