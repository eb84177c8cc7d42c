#pragma once

// The box a page shows when its port field holds no port (ParsePort).
void ShowInvalidPortMessage();
