#pragma once

// The protobuf runtime's own lines. It writes one to stderr for every
// string field that is not UTF-8 when it parses an envelope, so a peer
// sending such frames without end made the client write a line to stderr
// per frame. Installed at start, the handler takes them instead: they go to
// the client's log in full while their budget of log bytes holds anything
// (common::LogThrottle), the rest are counted, with a count line once the
// budget takes a line again (with the next protobuf line or at the main
// loop's tick) and at shut-down.
//
// Threads: the handler runs on whatever thread parses (the socket receive
// threads); its state has a lock of its own. Install before any parse.

namespace orbion_mac {

void InstallProtobufLogHandler();
// The main loop: writes a count line when one is due.
void TickProtobufLog();
// At shut-down: writes what no count line told yet.
void FlushProtobufLog();

}  // namespace orbion_mac
