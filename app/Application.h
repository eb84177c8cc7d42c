#pragma once

// Application-wide settings made before the main window is created: the
// icon, Qt's own texts in Chinese, the fallbacks of the window's font, and
// room for as many connections as the system allows.
// The application title is no setting of Qt's: see ApplicationTitle.h.
void SetUpApplication();

// Qt's own texts in Chinese for the application object that exists now.
void InstallQtChinese();
