#pragma once

// Application-wide settings made before the main window is created: the
// application title and the fallbacks of the window's font.
void SetUpApplication();
