#pragma once

// A server for many devices needs a descriptor each: raises the process's
// soft limit on open descriptors (often 1024) as far as the hard limit
// allows. Called once at start-up.
void RaiseDescriptorLimit();
