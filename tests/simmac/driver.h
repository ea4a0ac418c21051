// Runs one call of a stand-in tool as a process: the glue between the tool
// functions of tools.h and the shared state of store.h.
#pragma once

#include <string>
#include <vector>

#include "tools.h"

namespace simmac {

using ToolFunction = Outcome (*)(Mac&, const Call&);

// Under the state lock: reads and refreshes the state, takes a planned
// fault for this tool or runs fn, writes the state back (callers that are
// not root only read it). Then prints what the tool prints (standard error
// first), appends the call to the call log and returns the exit status.
// A hanging fault logs the call with no status and blocks outside the lock.
int runTool(const std::string& tool, ToolFunction fn, const std::vector<std::string>& args);

// Writes all of text to fd; ignores failures (the reader may be gone).
void writeAll(int fd, const std::string& text);

// Sleeps for ms milliseconds, or until killed when ms < 0.
void sleepMs(long ms);

}  // namespace simmac
