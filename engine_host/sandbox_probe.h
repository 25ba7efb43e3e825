// Test builds only: the host applies its sandbox, then tries what it must never manage, and
// prints each try and how it ended as a line of JSON (tests/live/test_sandbox.py reads them).
//
//   tavrello-engine-host --probe-sandbox FILE_IN_HOME PID_OF_WINDOW
#pragma once

namespace tuner {

int ProbeSandbox(int argc, char* argv[]);

} // namespace tuner
