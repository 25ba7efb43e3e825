// The host's own connect(): every connection a library of the engine makes (FFmpeg's network
// code among them) is put to the engine's connect policy first. The host program exports the
// function, so the libraries it loads call it instead of the C library's.
#pragma once

namespace tuner {

class ConnectPolicy;

// Makes `policy` the one every connection is put to; it must outlive the engines.
void GuardConnections(const ConnectPolicy* policy);

} // namespace tuner
