#pragma once

#include <QString>

#include <cstdint>

// A server for many devices needs a descriptor each: raises the process's
// soft limit on open descriptors (often 1024) as far as the hard limit
// allows. Called once at start-up; where even the hard limit holds fewer
// connections than a fleet of devices needs, says once, in the log, how
// many it can hold.
void RaiseDescriptorLimit();

// The connections a limit of limit descriptors holds with open of them in
// use (and a few kept for the files the program opens later), said as a
// line of the log; empty where that is at least a fleet's 100 000.
QString DescriptorLimitNote(std::uint64_t limit, int open);
